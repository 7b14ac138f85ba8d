// Reading the service's voice list and naming its voices.

#include <gtest/gtest.h>

#include "support/fake_service.hpp"
#include "support/test_support.hpp"
#include "voice_app_fixture.hpp"
#include "voices/voice_list.hpp"
#include "voices/voice_meta.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeService;

// "id" or "id|name|ref_text" per entry (absent fields empty).
std::string describe(const std::vector<VoiceEntry>& entries) {
    // Joins entries with ", " as "[id]", followed by " name=…" and " ref=…" when those fields are
    // present. An empty list gives "", which the table uses for an empty result.
    std::string out;
    for (const auto& e : entries) {
        if (!out.empty()) out += ", ";
        out += "[" + e.voice_id + "]";
        if (e.name) out += " name=" + *e.name;
        if (e.ref_text) out += " ref=" + *e.ref_text;
    }
    return out;
}

// The empty answers are an empty body, null, repeated leading byte-order marks, {}, a null voices
// field, or only unrelated keys. Shapes are a top-level array or an object's voices field; with a
// repeated voices key the last one wins, and array elements read index 0 as the id and index 1 as
// the name. A non-array voices value is echoed as compact sorted JSON, cut to 80 characters. A
// scalar answer is refused. Syntax errors keep the parser's line and column, and a byte-order mark
// after whitespace is not skipped.
TEST(ParseVoiceList, AnswerShapesAndElementRules) {
    struct Case {
        std::string body;
        std::string expected;  // describe() of the list, or the error text
    };
    const std::string long_text(200, 'x');
    const Case cases[] = {
        // empty answers
        {"", ""},
        {"  null \n", ""},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[]", ""},
        {"{}", ""},
        {R"({"voices":null})", ""},
        {R"({"other":[{"id":"a"}]})", ""},
        // shapes
        {R"([{"id":"a"},{"voice_id":"b","name":"B","ref_text":"r"}])", "[a], [b] name=B ref=r"},
        {R"({"voices":[{"id":"a"}],"total":1})", "[a]"},
        {R"({"voices":[{"id":"first"}],"voices":[{"id":"last"}]})", "[last]"},
        {R"([["g","名字",null,"t"]])", "[g] name=名字"},
        // refusals
        {R"({"voices":{"b":1,"a":[1.0]}})", R"(解析音色列表失败：voices 字段不是数组（{"a":[1.0],"b":1}）)"},
        {R"({"voices":")" + long_text + "\"}",
         "解析音色列表失败：voices 字段不是数组（\"" + std::string(79, 'x') + "）"},
        {R"("abc")", R"(解析音色列表失败：意外响应 "abc")"},
        {"12", "解析音色列表失败：意外响应 12"},
        {"true", "解析音色列表失败：意外响应 true"},
        {"[{\"id\":\"a\"}", "解析音色列表失败：EOF while parsing a list at line 1 column 11"},
        {"[] x", "解析音色列表失败：trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF \xEF\xBB\xBF[]", "解析音色列表失败：expected value at line 1 column 2"},
        // elements: a record keeps a padded id, a fallback trims it
        {R"([{"id":" a "}])", "[ a ]"},
        {R"([{"voice_id":" b ","name":5,"ref_text":"r"}])", "[b] ref=r"},
        {R"([{"voice_id":5,"id":"c"}])", ""},
        {R"([{"voice_id":"d","id":"e","name":"N"}])", "[d] name=N"},
        {R"(["s",3,null,true,{"id":"f"},{"id":"  "},{"name":"x"},{"voice_id":null,"id":"g"}])", "[f]"},
        {R"([{"id":"x","id":"y"}])", "[y]"},
        {R"([{"id":"a"},{"id":"a"}])", "[a], [a]"},
    };
    for (const auto& c : cases) {
        const auto result = parse_voice_list(c.body);
        EXPECT_EQ(result ? describe(*result) : test::error_text(result), c.expected) << c.body;
    }
}

// The name order is: a non-blank alias, returned untrimmed; then a blank alias falls through to
// the first present of name, label and title. A present but blank name stops the search and yields
// the id. Built-in names match only the exact id, case and padding included.
TEST(VoiceDisplayName, AliasThenFirstPresentNameThenBuiltIn) {
    const std::map<std::string, std::string> aliases = {{"aliased", " 我的音色 "}, {"blank", " \u3000"}};
    const auto entry = [](std::string id, std::optional<std::string> name = {}, std::optional<std::string> label = {},
                          std::optional<std::string> title = {}) {
        return VoiceEntry{std::move(id), std::move(name), std::move(label), std::move(title), std::nullopt};
    };
    struct Case {
        VoiceEntry entry;
        std::string expected;
    };
    const Case cases[] = {
        {entry("aliased", "服务名"), " 我的音色 "},
        {entry("blank", "服务名"), "服务名"},
        {entry("v", std::nullopt, "标签", "标题"), "标签"},
        {entry("v", std::nullopt, std::nullopt, "标题"), "标题"},
        {entry("v", " ", "标签"), "v"},
        {entry("lumo-kelvanore", " ", "标签"), "岚澈远-(男)-推荐"},
        {entry("lumo-kelvanore"), "岚澈远-(男)-推荐"},
        {entry("lumo-miravelstone"), "萤语汐-(女)-推荐"},
        {entry(" lumo-kelvanore"), " lumo-kelvanore"},
        {entry("LUMO-KELVANORE"), "LUMO-KELVANORE"},
    };
    for (const auto& c : cases) EXPECT_EQ(voice_display_name(c.entry, aliases), c.expected) << c.entry.voice_id;
}

class LoadVoices : public test::VoiceAppTest {
protected:
    FakeService fake;
};

// Voices come back in the service's order. Both entries with id "b" receive the alias, which
// overrides the service's own name.
TEST_F(LoadVoices, NamesVoicesInServiceOrderWithAliases) {
    test::write_file(app.data_dir / "voice_meta.json", R"({"aliases":{"b":"别名B"}})");
    fake.reply("GET", "/voices",
               FakeReply::json(200, R"({"voices":[{"id":"b","name":"B"},{"voice_id":"lumo-kelvanore"},{"id":"b"}]})"));
    const auto items = load_voices(app, {fake.url("/voices")});
    ASSERT_TRUE(items) << test::error_text(items);
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ((*items)[0].id, "b");
    EXPECT_EQ((*items)[0].name, "别名B");
    EXPECT_EQ((*items)[1].name, "岚澈远-(男)-推荐");
    EXPECT_EQ((*items)[2].name, "别名B");
}

TEST_F(LoadVoices, Failures) {
    FakeReply dropped = FakeReply::json(200, std::string(2000, ' ') + "[]");
    dropped.drop_mid_body = true;
    fake.reply("GET", "/dropped", dropped);
    fake.reply("GET", "/broken", FakeReply::json(500, R"({"detail":"x"})"));
    fake.reply("GET", "/html", FakeReply::text(502, "<h1>bad \xFF gateway</h1>"));
    fake.reply("GET", "/scalar", FakeReply::json(200, "42"));

    // An error gives the status line plus the detail. In the 502 body, the invalid byte is shown
    // as U+FFFD.
    EXPECT_EQ(test::error_text(load_voices(app, {fake.url("/broken")})), "音色接口 返回 500 Internal Server Error: x");
    EXPECT_EQ(test::error_text(load_voices(app, {fake.url("/html")})),
              "音色接口 返回 502 Bad Gateway: <h1>bad \uFFFD gateway</h1>");
    EXPECT_EQ(test::error_text(load_voices(app, {fake.url("/scalar")})), "解析音色列表失败：意外响应 42");

    // A body cut off: the client's own text, with no words added.
    const auto cut = load_voices(app, {fake.url("/dropped")});
    ASSERT_FALSE(cut);
    EXPECT_TRUE(test::error_text(cut).starts_with("error reading response body")) << test::error_text(cut);

    const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/voices";
    // A closed port yields the connection prefix, and the message includes the full URL that was
    // tried.
    const auto refused = load_voices(app, {closed});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(test::error_text(refused).starts_with("无法连接音色接口：")) << test::error_text(refused);
    EXPECT_NE(test::error_text(refused).find(closed), std::string::npos) << test::error_text(refused);

    FakeReply slow = FakeReply::json(200, "[]");
    slow.delay = 500ms;
    fake.reply("GET", "/slow", slow);
    // A 150 ms profile against a reply delayed by 500 ms times out, and the timeout is reported
    // with the same connection prefix.
    const auto late = load_voices_job(app, fake.url("/slow"), HttpProfile{150ms, false});
    ASSERT_FALSE(late);
    EXPECT_TRUE(test::error_text(late).starts_with("无法连接音色接口：")) << test::error_text(late);
}

TEST_F(LoadVoices, BlankEndpointMeansTheDefaultAddress) {
    fake.reply("GET", "/voices", FakeReply::json(200, "[]"));
    // A non-blank endpoint is used as given, padding and all.
    EXPECT_TRUE(load_voices(app, {" " + fake.url("/voices") + " "}));
    EXPECT_EQ(fake.request_count("GET", "/voices"), 1u);

    app.default_service_base = fake.url();
    // Both std::nullopt and a blank endpoint resolve to default_service_base plus /voices, which
    // brings the fake's count to 3.
    for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>(" \u3000")}) {
        const auto result = load_voices(app, {blank});
        EXPECT_TRUE(result) << test::error_text(result);
    }
    EXPECT_EQ(fake.request_count("GET", "/voices"), 3u);
}

}  // namespace
}  // namespace tavro
