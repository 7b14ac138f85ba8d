// Deleting a voice: the request the service sees, and what is cleaned up
// locally only after the service agreed.

#include <gtest/gtest.h>

#include "support/fake_service.hpp"
#include "voices/voice_delete.hpp"
#include "voices/voice_meta.hpp"
#include "voices_kit.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using test::FakeService;

// SetUp installs a 200 reply for every DELETE under /voices/, so each test starts with a service
// that agrees. Tests that need a refusal replace that reply.
class VoiceDelete : public test::VoicesKit {
protected:
    void SetUp() override {
        VoicesKit::SetUp();
        service.reply("DELETE", "/voices/.*", FakeReply::json(200, R"({"deleted":true})"));
    }
    void plant_previews() {
        fs::create_directories(cache_dir());
        for (const char* f : {"v1_ab.wav", "v1_ab.WAV", "v2_ab.wav", "v1_x_ab.wav"}) {
            test::write_file(cache_dir() / f, "RIFF");
        }
        fs::create_directories(cache_dir() / "v1_d.wav");
    }
    // The alias file sits in the data folder; deletion reads and rewrites it.
    fs::path meta_file() const { return app.data_dir / "voice_meta.json"; }

    FakeService service;
};

// The id is trimmed, including U+3000, and sent as one percent-encoded path segment. Slash, ?, #,
// %, space, ".." and UTF-8 bytes are escaped, while -._~ stays literal. Trailing slashes on the
// endpoint are collapsed to one, and the request carries no body.
TEST_F(VoiceDelete, TheServiceSeesOneEncodedPathSegment) {
    const struct {
        std::string id;
        std::string endpoint;
        std::string target;
    } cases[] = {
        {" a b ", "/voices", "/voices/a%20b"},
        {"x/y", "/voices", "/voices/x%2Fy"},
        {"中", "/voices", "/voices/%E4%B8%AD"},
        {"v-1._~", "/voices//", "/voices/v-1._~"},
        {"\u3000v\u3000", "/voices///", "/voices/v"},
        {"a?b#c%d", "/voices/", "/voices/a%3Fb%23c%25d"},
        {"..", "/voices", "/voices/%2E%2E"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(delete_voice(app, {.voice_id = c.id, .endpoint = service.url(c.endpoint)})) << c.id;
        const auto requests = service.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().method, "DELETE");
        EXPECT_EQ(requests.back().target, c.target) << c.id;
        EXPECT_TRUE(requests.back().body.empty());
    }
}

// Ids that are empty or only whitespace, ASCII or U+3000, are refused before any request is made.
TEST_F(VoiceDelete, BlankIdIsRefusedWithoutARequest) {
    for (const char* id : {"", "  ", "\u3000\t"}) {
        EXPECT_EQ(test::error_text(delete_voice(app, {.voice_id = id, .endpoint = service.url("/voices")})),
                  "voice_id 不能为空");
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(VoiceDelete, SuccessRemovesThePreviewsAndTheAlias) {
    plant_previews();
    ASSERT_TRUE(save_voice_alias(app, {.voice_id = "v1", .name = "一号"}));
    ASSERT_TRUE(save_voice_alias(app, {.voice_id = "v2", .name = "二号"}));
    // The padded id " v1 " matches both the v1 previews and the v1 alias, so trimming happens
    // before local cleanup. The v2 alias survives.
    ASSERT_TRUE(delete_voice(app, {.voice_id = " v1 ", .endpoint = service.url("/voices")}));
    EXPECT_EQ(listing(cache_dir()), (std::vector<std::string>{"v1_ab.WAV", "v1_d.wav/", "v2_ab.wav"}));
    EXPECT_EQ(load_voice_meta(app).aliases, (std::map<std::string, std::string>{{"v2", "二号"}}));
}

// Even when no alias exists, a successful delete writes the meta file, here with two-space
// indentation and no final newline.
TEST_F(VoiceDelete, AVoiceWithoutAliasStillRewritesTheMetaFile) {
    ASSERT_FALSE(fs::exists(meta_file()));
    ASSERT_TRUE(delete_voice(app, {.voice_id = "nobody", .endpoint = service.url("/voices")}));
    EXPECT_EQ(test::read_file(meta_file()), "{\n  \"aliases\": {}\n}");
}

// A non-2xx status fails with the status line, followed by the JSON detail or the raw body. The
// meta file and the cache listing must stay byte for byte the same.
TEST_F(VoiceDelete, ARefusalChangesNothingLocally) {
    plant_previews();
    ASSERT_TRUE(save_voice_alias(app, {.voice_id = "v1", .name = "一号"}));
    const auto meta_before = test::read_file(meta_file());
    const auto cache_before = listing(cache_dir());
    service.reply("DELETE", "/voices/.*", FakeReply::json(404, R"({"detail":"no such voice"})"));
    EXPECT_EQ(test::error_text(delete_voice(app, {.voice_id = "v1", .endpoint = service.url("/voices")})),
              "删除失败 返回 404 Not Found: no such voice");
    service.reply("DELETE", "/voices/.*", FakeReply::text(500, "<html>boom</html>"));
    EXPECT_EQ(test::error_text(delete_voice(app, {.voice_id = "v1", .endpoint = service.url("/voices")})),
              "删除失败 返回 500 Internal Server Error: <html>boom</html>");
    EXPECT_EQ(test::read_file(meta_file()), meta_before);
    EXPECT_EQ(listing(cache_dir()), cache_before);
}

// Once a 2xx status has arrived, a body cut off mid-way still counts as success, and the previews
// are removed.
TEST_F(VoiceDelete, ABodyThatBreaksOffAfterA2xxStatusCountsAsDone) {
    plant_previews();
    FakeReply reply = FakeReply::json(200, std::string(4096, 'x'));
    reply.drop_mid_body = true;
    service.reply("DELETE", "/voices/.*", reply);
    ASSERT_TRUE(delete_voice(app, {.voice_id = "v1", .endpoint = service.url("/voices")}));
    EXPECT_FALSE(fs::exists(cache_dir() / "v1_ab.wav"));
}

// The status is the outcome: a body past what the client would read into
// memory does not turn a done deletion into a failure.
TEST_F(VoiceDelete, A2xxWithABodyPastTheAnswerLimitCountsAsDone) {
    for (int status : {200, 202}) {
        // Previews and the alias are planted again on each pass, because the previous pass deleted
        // them.
        plant_previews();
        ASSERT_TRUE(save_voice_alias(app, {.voice_id = "v1", .name = "一号"}));
        service.reply("DELETE", "/voices/.*", FakeReply::json(status, std::string(kAnswerBodyLimit + 1, ' ')));
        const auto result = delete_voice(app, {.voice_id = "v1", .endpoint = service.url("/voices")});
        ASSERT_TRUE(result) << status << ": " << test::error_text(result);
        EXPECT_FALSE(fs::exists(cache_dir() / "v1_ab.wav"));
        EXPECT_TRUE(load_voice_meta(app).aliases.empty());
    }
}

// An unreachable service yields an error with the delete prefix, and the previews stay, since
// cleanup only follows the service's agreement.
TEST_F(VoiceDelete, UnreachableServiceNamesTheClientError) {
    plant_previews();
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/voices";
    const auto result = delete_voice(app, {.voice_id = "v1", .endpoint = endpoint});
    ASSERT_FALSE(result);
    EXPECT_TRUE(test::error_text(result).starts_with("删除音色失败：")) << test::error_text(result);
    EXPECT_TRUE(fs::exists(cache_dir() / "v1_ab.wav"));
}

}  // namespace
}  // namespace tavro
