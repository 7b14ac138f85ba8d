// design_voice: the checks in order, the request, the answer and the file.

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "support/fake_service.hpp"
#include "support/test_support.hpp"
#include "voice_app_fixture.hpp"
#include "voices/voice_design.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using test::FakeService;

// args() fills in default text and instruct, no speed, and the fake's /tts/design route. Tests
// change only the field they examine.
class DesignVoice : public test::VoiceAppTest {
protected:
    FakeService fake;

    DesignVoiceArgs args(std::string text = "你好", std::string instruct = "温柔女声",
                         std::optional<double> speed = std::nullopt) {
        return {std::move(text), std::move(instruct), speed, fake.url("/tts/design")};
    }
};

// Checks run in order: a blank instruct wins over a blank text, as the first case shows, then
// text, then speed. Speed must lie in 0.7..1.5 inclusive, and NaN fails that range. The endpoint
// is left empty, because checking never contacts the service.
TEST_F(DesignVoice, ChecksComeInOrder) {
    const double nan = std::nan("");
    const struct {
        DesignVoiceArgs args;
        std::string error;  // empty: accepted
    } cases[] = {
        {{" ", "\u3000", std::nullopt, {}}, "请填写音色描述"},
        {{"台词", " \n", std::nullopt, {}}, "请填写音色描述"},
        {{" \u3000", "描述", std::nullopt, {}}, "请填写台词"},
        {{"台词", "描述", 0.69, {}}, "语速需在 0.7 ~ 1.5 之间"},
        {{"台词", "描述", 1.51, {}}, "语速需在 0.7 ~ 1.5 之间"},
        {{"台词", "描述", nan, {}}, "语速需在 0.7 ~ 1.5 之间"},
        {{"台词", "描述", 0.7, {}}, ""},
        {{"台词", "描述", 1.5, {}}, ""},
        {{"台词", "描述", std::nullopt, {}}, ""},
    };
    for (const auto& c : cases) {
        const auto job = check_design_voice_args(app, c.args);
        EXPECT_EQ(job ? std::string() : test::error_text(job), c.error) << c.args.text << "|" << c.args.instruct;
    }
}

TEST_F(DesignVoice, SettlesEndpointSpeedAndFile) {
    // A missing or blank endpoint, U+3000 included, settles to the default address with port 1203
    // and the /tts/design path.
    for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>(" \u3000")}) {
        DesignVoiceArgs a = args();
        a.endpoint = blank;
        EXPECT_EQ(check_design_voice_args(app, a)->endpoint, "http://127.0.0.1:1203/tts/design");
    }
    DesignVoiceArgs padded = args();
    // A non-blank endpoint is kept exactly, padding included.
    padded.endpoint = " http://h:1/tts/design ";
    const auto job = check_design_voice_args(app, padded);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->endpoint, " http://h:1/tts/design ");
    // Speed defaults to 1.0. The output file goes under output_dir/voice_design, which the check
    // creates, with a name of design_ plus 32 hex digits, so two checks never share a file.
    EXPECT_EQ(job->speed, 1.0);
    EXPECT_EQ(job->file.parent_path(), app.state->output_dir / "voice_design");
    EXPECT_TRUE(std::regex_match(job->file.filename().string(), std::regex("design_[0-9a-f]{32}\\.wav")));
    EXPECT_TRUE(fs::is_directory(job->file.parent_path()));
    EXPECT_NE(check_design_voice_args(app, args())->file, job->file);

    // The folder cannot be made: the system's text alone.
    fs::remove_all(app.state->output_dir);
    test::write_file(app.state->output_dir, "a file");
    const auto refused = check_design_voice_args(app, args());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(test::error_text(refused).ends_with(")")) << test::error_text(refused);
    EXPECT_NE(test::error_text(refused).find("os error"), std::string::npos) << test::error_text(refused);
}

// The service answers with a 100-sample WAV. Text and instruct are trimmed at their edges,
// including newlines and U+3000, while inner newlines survive. Exactly four plain form parts go
// out, in order and without file names or content types. Speed 0.7 is sent as "0.7", and the
// default 1.0 as "1".
TEST_F(DesignVoice, SendsFourPlainPartsAndWritesTheAnswer) {
    const std::string wav = test::tiny_wav(100);
    fake.reply("POST", "/tts/design", FakeReply::wav(wav));
    const auto path = design_voice(app, args(" \n第一行\n第二行 \t", "\u3000低沉男声，\n语速偏慢 ", 0.7));
    ASSERT_TRUE(path) << test::error_text(path);
    EXPECT_EQ(test::read_file(*path), wav);
    EXPECT_EQ(fs::path(*path).parent_path(), app.state->output_dir / "voice_design");

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].part_names(), (std::vector<std::string>{"text", "instruct", "language", "speed"}));
    for (const auto& part : requests[0].parts) {
        EXPECT_EQ(part.file_name, std::nullopt) << part.name;
        EXPECT_EQ(part.content_type, std::nullopt) << part.name;
    }
    EXPECT_EQ(requests[0].part("text"), "第一行\n第二行");
    EXPECT_EQ(requests[0].part("instruct"), "低沉男声，\n语速偏慢");
    EXPECT_EQ(requests[0].part("language"), "Chinese");
    EXPECT_EQ(requests[0].part("speed"), "0.7");

    ASSERT_TRUE(design_voice(app, args()));
    EXPECT_EQ(fake.requests().at(1).part("speed"), "1");
}

TEST_F(DesignVoice, AnswersAndTheirTexts) {
    const std::string long_body(500, 'y');
    // Each route gives one answer shape: 43 and 44 bytes of filler, a valid tiny WAV, a header
    // claiming more data than it carries, a JSON detail string, a JSON detail object, and a long
    // plain-text body.
    fake.reply("POST", "/b43", FakeReply::wav(std::string(43, 'x')));
    fake.reply("POST", "/b44", FakeReply::wav(std::string(44, 'x')));
    fake.reply("POST", "/wav", FakeReply::wav(test::tiny_wav(1)));
    fake.reply("POST", "/lie", FakeReply::wav(test::wav_claiming(0x7FFFFFF0, 3200)));
    fake.reply("POST", "/detail", FakeReply::json(422, R"({"detail":"bad instruct"})"));
    fake.reply("POST", "/object", FakeReply::json(500, R"({"detail":{"b":1,"a":2}})"));
    fake.reply("POST", "/text", FakeReply::text(502, long_body));
    const auto at = [&](const std::string& route) {
        DesignVoiceArgs a = args();
        a.endpoint = fake.url(route);
        return design_voice(app, a);
    };

    // Below 44 bytes the answer is rejected as too short. At 44 bytes it passes that check but
    // fails header validation.
    EXPECT_EQ(test::error_text(at("/b43")), "设计音色返回的音频过短，可能不是有效 WAV");
    // 44 bytes are no longer enough: the answer must be audio, its header true.
    EXPECT_TRUE(test::error_text(at("/b44")).starts_with("设计音色返回的音频无效：")) << test::error_text(at("/b44"));
    // The header claims 0x7FFFFFF0 = 2147483632 bytes of data against a 3200-byte file; the
    // message quotes both numbers.
    EXPECT_EQ(test::error_text(at("/lie")),
              "设计音色返回的音频无效：文件头声明 2147483632 字节音频数据，文件实际只有 3200 字节");
    const auto ok = at("/wav");
    ASSERT_TRUE(ok) << test::error_text(ok);
    EXPECT_EQ(test::read_file(*ok), test::tiny_wav(1));
    // A detail string is shown as is. A detail object is re-serialized compactly with sorted keys.
    // A plain body of 500 characters is cut to 400.
    EXPECT_EQ(test::error_text(at("/detail")), "设计音色失败 返回 422 Unprocessable Entity: bad instruct");
    EXPECT_EQ(test::error_text(at("/object")), R"(设计音色失败 返回 500 Internal Server Error: {"a":2,"b":1})");
    EXPECT_EQ(test::error_text(at("/text")), "设计音色失败 返回 502 Bad Gateway: " + std::string(400, 'y'));

    // Only the accepted answer left a file.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(app.state->output_dir / "voice_design")) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);

    DesignVoiceArgs closed = args();
    closed.endpoint = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/tts/design";
    const auto refused = design_voice(app, closed);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(test::error_text(refused).starts_with("无法连接设计音色接口：")) << test::error_text(refused);

    // Only http and https leave the program.
    DesignVoiceArgs scheme = args();
    scheme.endpoint = "file:///etc/hostname";
    const auto local = design_voice(app, scheme);
    ASSERT_FALSE(local);
    EXPECT_TRUE(test::error_text(local).starts_with("无法连接设计音色接口：")) << test::error_text(local);

    // A WAV body that breaks off mid-way still fails, but its error is not reported as a
    // connection failure.
    FakeReply dropped = FakeReply::wav(std::string(4000, 'z'));
    dropped.drop_mid_body = true;
    fake.reply("POST", "/dropped", dropped);
    const auto cut = at("/dropped");
    ASSERT_FALSE(cut);
    EXPECT_FALSE(test::error_text(cut).starts_with("无法连接")) << test::error_text(cut);
}

// A blank endpoint resolves against app.default_service_base, so the request reaches the fake's
// /tts/design route.
TEST_F(DesignVoice, ABlankEndpointGoesToTheDefaultService) {
    app.default_service_base = fake.url();
    fake.reply("POST", "/tts/design", FakeReply::wav(test::tiny_wav(8)));
    DesignVoiceArgs a = args();
    a.endpoint = "  ";
    const auto result = design_voice(app, a);
    ASSERT_TRUE(result) << test::error_text(result);
    EXPECT_EQ(fake.request_count("POST", "/tts/design"), 1u);
}

}  // namespace
}  // namespace tavro
