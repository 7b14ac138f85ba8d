// synthesize_to_file and the text of refused requests, against a scripted
// service on 127.0.0.1.

#include <gtest/gtest.h>

#include "core/speech_service.hpp"
#include "support/fake_service.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeService;

// speed_text writes the shortest decimal that reads back to the same double and never uses an
// exponent: 1e21 is spelled out as 22 digits, 1e-7 as 0.0000001, and 0.1 + 0.2 needs all 17
// significant digits to round-trip.
TEST(SpeedText, ShortestRoundTripDecimalWithoutExponent) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"},           {0.7, "0.7"},        {1.25, "1.25"}, {1.5, "1.5"},
        {-1.25, "-1.25"},     {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& [speed, text] : cases) EXPECT_EQ(speed_text(speed), text);
}

// service_error_detail builds "返回 <status> <reason phrase>: <detail>", where the detail is taken
// from the body's "detail" member when the body is a single JSON object and that member is not
// blank, and is the raw body otherwise, cut to 400 characters with invalid UTF-8 replaced by
// U+FFFD.
TEST(ServiceErrorDetail, StatusPhrasesAndDetailForms) {
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string expected;
    };
    const std::string long_body(1000, 'x');
    std::string chinese_body, chinese_400;
    // Each 错 is three bytes in UTF-8, so the 450-character body is 1350 bytes, and a cut made at
    // byte 400 would split a character.
    for (int i = 0; i < 450; ++i) chinese_body += "错";
    for (int i = 0; i < 400; ++i) chinese_400 += "错";
    // Nested far beyond what the JSON reader takes: shown raw, never parsed.
    const std::string deep = R"({"detail":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Details that are not strings are written back as compact JSON with sorted keys ("loc" before
    // "msg"; a, b, c), and numbers keep their written form (1.0, 1e-7). A detail of only spaces
    // falls back to the whole body, but " x " is kept with its spaces. Trailing text, a leading
    // BOM or HTML means the body is not one JSON object, so it is shown raw, with the BOM as
    // U+FEFF. Status 599 gets a placeholder phrase.
    const Case cases[] = {
        {500, R"({"detail":"boom"})", "返回 500 Internal Server Error: boom"},
        {422, R"({"detail":[{"msg":"field required","loc":["body","text"]}]})",
         R"(返回 422 Unprocessable Entity: [{"loc":["body","text"],"msg":"field required"}])"},
        {400, R"({"detail":null})", "返回 400 Bad Request: null"},
        {400, R"({"detail":{"b":1,"a":"中","c":[1.0,1e-7,2.5]}})",
         R"(返回 400 Bad Request: {"a":"中","b":1,"c":[1.0,1e-7,2.5]})"},
        {404, R"({"detail":"   "})", R"(返回 404 Not Found: {"detail":"   "})"},
        {404, R"({"detail":" x "})", "返回 404 Not Found:  x "},
        {503, "", "返回 503 Service Unavailable: "},
        {500, long_body, "返回 500 Internal Server Error: " + std::string(400, 'x')},
        {500, "bad \xFF\xFE end", "返回 500 Internal Server Error: bad \uFFFD\uFFFD end"},
        {500, "{\"detail\":\"bad \xFF\"}", "返回 500 Internal Server Error: bad \uFFFD"},
        {500, deep, "返回 500 Internal Server Error: " + deep.substr(0, 400)},
        {500, "<html><b>oops</b></html>", "返回 500 Internal Server Error: <html><b>oops</b></html>"},
        {500, R"({"detail":"a"} trailing)", R"(返回 500 Internal Server Error: {"detail":"a"} trailing)"},
        {500, "\xEF\xBB\xBF{\"detail\":\"a\"}", "返回 500 Internal Server Error: \uFEFF{\"detail\":\"a\"}"},
        {599, "x", "返回 599 <unknown status code>: x"},
        {203, "", "返回 203 Non Authoritative Information: "},
        {418, "", "返回 418 I'm a teapot: "},
    };
    // Only the first 80 bytes of the body go into the failure note, so the 200000-byte nested case
    // stays readable.
    for (const auto& c : cases) EXPECT_EQ(service_error_detail(c.status, c.body), c.expected) << c.body.substr(0, 80);
    // 400 characters, not bytes
    EXPECT_EQ(service_error_detail(500, chinese_body),
              "返回 500 Internal Server Error: " + chinese_400);
}

// Each test gets its own fake service, temporary folder and a client with a 10-second profile. run
// fixes the text, the voice and the ffmpeg path, so tests change only the target path and the
// speed.
class Synthesis : public ::testing::Test {
protected:
    FakeService fake;
    test::TempDir dir;
    HttpClient client{HttpProfile{10s, false}};

    Status run(const std::filesystem::path& path, double speed = 1.0) {
        return synthesize_to_file(client, fake.url("/tts"), "你好，世界。", "voice 1", speed, path, "/usr/bin/ffmpeg");
    }
};

// The same path is written three times. The folders new/deeper must be created on the first call,
// and the file ends up holding the last answer, while the fake keeps all three requests in order.
TEST_F(Synthesis, SendsFourPlainPartsInOrderAndWritesTheAnswer) {
    const std::string wav = test::tiny_wav(1);
    fake.reply("POST", "/tts", FakeReply::wav(wav));
    const auto path = dir.path() / "new" / "deeper" / "0001.wav";
    for (double speed : {1.0, 0.7, 1.5}) ASSERT_TRUE(run(path, speed));

    EXPECT_EQ(test::read_file(path), wav);
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The form has exactly these four parts in this order, each a plain field with no file name or
    // content type; language is sent as "Chinese" even though run never passes one.
    EXPECT_EQ(requests[0].part_names(), (std::vector<std::string>{"text", "voice_id", "language", "speed"}));
    for (const auto& part : requests[0].parts) {
        EXPECT_FALSE(part.file_name) << part.name;
        EXPECT_FALSE(part.content_type) << part.name;
    }
    EXPECT_EQ(requests[0].part("text"), "你好，世界。");
    EXPECT_EQ(requests[0].part("voice_id"), "voice 1");
    EXPECT_EQ(requests[0].part("language"), "Chinese");
    EXPECT_EQ(requests[0].part("speed"), "1");
    EXPECT_EQ(requests[1].part("speed"), "0.7");
    EXPECT_EQ(requests[2].part("speed"), "1.5");
}

// After the write the file equals the new answer exactly, with none of the old 5000 bytes left. A
// single entry in the folder shows that any temporary file used while writing was removed.
TEST_F(Synthesis, ReplacesAnExistingFileAndLeavesNoTemporaryFiles) {
    const auto path = dir / "a.wav";
    test::write_file(path, std::string(5000, 'o'));
    fake.reply("POST", "/tts", FakeReply::wav(test::tiny_wav(10)));
    ASSERT_TRUE(run(path));
    EXPECT_EQ(test::read_file(path), test::tiny_wav(10));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(Synthesis, AnswersThatFailAndTheMessageShown) {
    FakeReply dropped = FakeReply::wav(test::tiny_wav(5000));
    dropped.drop_mid_body = true;
    FakeReply dropped_error = FakeReply::json(500, std::string(4000, ' ') + R"({"detail":"x"})");
    dropped_error.drop_mid_body = true;
    struct Case {
        FakeReply reply;
        std::string message;
        bool has_cause;
    };
    // The 43-byte body is refused as too short. Error statuses give "TTS " plus the
    // service_error_detail text and carry no cause. Bodies cut off in transfer give the
    // read-failure text, with the transport error kept as the cause.
    const Case cases[] = {
        {FakeReply::wav(std::string(43, 'R')), "TTS 返回的音频过短，可能不是有效 WAV", false},
        {FakeReply::json(500, R"({"detail":"boom"})"), "TTS 返回 500 Internal Server Error: boom", false},
        {FakeReply::json(404, R"({"detail":"未知音色"})"), "TTS 返回 404 Not Found: 未知音色", false},
        {FakeReply::text(503, ""), "TTS 返回 503 Service Unavailable: ", false},
        {dropped, "读取 TTS 音频失败", true},
        {dropped_error, "读取 TTS 音频失败", true},  // the body is read before the status is judged
    };
    const auto path = dir / "out.wav";
    for (const auto& c : cases) {
        fake.reply("POST", "/tts", c.reply);
        auto result = run(path);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(result.error().cause() != nullptr, c.has_cause) << c.message;
        // No failing case creates the target file.
        EXPECT_FALSE(std::filesystem::exists(path)) << c.message;
    }
}

// Every one of these was once written as the task's audio and reported fine.
TEST_F(Synthesis, AnswersThatAreNoAudioFailAndLeaveNothing) {
    // One answer is marked with a deflate content encoding; the other is a stream that never
    // finishes. Both must end as read failures rather than as written audio.
    FakeReply deflated = FakeReply::wav(test::tiny_wav(1600));
    deflated.content_encoding = "deflate";
    FakeReply endless = FakeReply::wav("");
    endless.stream = FakeReply::Stream{FakeReply::kEndless, false};
    // In the first case the header claims 0x7FFFFFF0, which is 2147483632 bytes, against 3200
    // actual bytes. Messages are matched by prefix because decode failures continue with the
    // decoder's own text.
    const struct {
        const char* name;
        FakeReply reply;
        std::string message;
    } cases[] = {
        {"data size past the body", FakeReply::wav(test::wav_claiming(0x7FFFFFF0, 3200)),
         "TTS 返回的音频无效：文件头声明 2147483632 字节音频数据，文件实际只有 3200 字节"},
        {"sample rate 0", FakeReply::wav(test::wav_claiming(3200, 3200, 0)), "TTS 返回的音频无效：无法解码为音频："},
        {"header only", FakeReply::wav(test::tiny_wav(0)), "TTS 返回的音频无效：没有任何音频帧（只有文件头）"},
        {"an HTML page", FakeReply::text(200, "<html>" + std::string(100, 'x') + "</html>"),
         "TTS 返回的音频无效：无法解码为音频："},
        {"sent compressed", deflated, "读取 TTS 音频失败"},
        {"never ending", endless, "读取 TTS 音频失败"},
    };
    const auto path = dir / "out.wav";
    test::write_file(path, test::tiny_wav(10));  // an earlier answer stays as it was
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reply("POST", "/tts", c.reply);
        auto result = run(path);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message().starts_with(c.message)) << result.error().message();
        // After every failure the earlier 10-frame file is byte-for-byte unchanged.
        EXPECT_EQ(test::read_file(path), test::tiny_wav(10));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
    }
}

// The endpoints are a closed port, an address without a scheme that points at the live fake's
// port, a file URL and an empty string. Each gives the fixed prefix plus the endpoint exactly as
// passed, with the system reason kept only in the cause.
TEST_F(Synthesis, UnreachableServiceNamesTheEndpointOnly) {
    const auto path = dir / "out.wav";
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/tts";
    const std::string schemeless = "127.0.0.1:" + std::to_string(fake.port()) + "/tts";
    for (const std::string& endpoint : {closed, schemeless, std::string("file:///etc/hostname"), std::string()}) {
        auto result = synthesize_to_file(client, endpoint, "t", "v", 1.0, path, {});
        ASSERT_FALSE(result) << endpoint;
        EXPECT_EQ(result.error().message(), "无法连接 TTS 服务：" + endpoint);
        ASSERT_NE(result.error().cause(), nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    // Zero requests at the fake shows that the schemeless address never reached it.
    EXPECT_EQ(fake.requests().size(), 0u);
}

// A 600 ms delay against a 200 ms client limit: a timeout is reported with the same
// connect-failure text as an unreachable endpoint.
TEST_F(Synthesis, TimeLimitCountsAsNoAnswer) {
    FakeReply slow = FakeReply::wav(test::tiny_wav(10));
    slow.delay = 600ms;
    fake.reply("POST", "/tts", slow);
    HttpClient quick{HttpProfile{200ms, false}};
    auto result = synthesize_to_file(quick, fake.url("/tts"), "t", "v", 1.0, dir / "a.wav", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "无法连接 TTS 服务：" + fake.url("/tts"));
}

// The POST is answered 302 with a relative Location. The fake has only a GET reply at /v2/tts, so
// success means the client followed the redirect with a GET on the same host.
TEST_F(Synthesis, RedirectIsFollowed) {
    FakeReply moved = FakeReply::text(302, "");
    moved.location = "/v2/tts";
    fake.reply("POST", "/tts", moved);
    fake.reply("GET", "/v2/tts", FakeReply::wav(test::tiny_wav(3)));
    ASSERT_TRUE(run(dir / "a.wav"));
    EXPECT_EQ(test::read_file(dir / "a.wav"), test::tiny_wav(3));
}

TEST_F(Synthesis, FileSystemFailures) {
    fake.reply("POST", "/tts", FakeReply::wav(test::tiny_wav(3)));
    // A regular file where the folder should be: the bare system error.
    test::write_file(dir / "file", "x");
    // A regular file sits where the folder "file" should be, so creating sub fails. The message
    // carries the system text with its "(os error" number and has no cause.
    auto no_folder = run(dir / "file" / "sub" / "a.wav");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().cause(), nullptr);
    EXPECT_NE(no_folder.error().message().find("(os error"), std::string::npos) << no_folder.error().message();

    // A folder at the target path cannot be replaced by the audio.
    std::filesystem::create_directory(dir / "taken.wav");
    auto blocked = run(dir / "taken.wav");
    ASSERT_FALSE(blocked);
    // Here the message names the full target path and the system error is kept as the cause. The
    // two folder entries are "file" and "taken.wav", so nothing else was left behind.
    EXPECT_EQ(blocked.error().message(), "写入音频失败 " + (dir / "taken.wav").string());
    ASSERT_NE(blocked.error().cause(), nullptr);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // no leftovers
}

// build_http_client answers an expected-like value holding a pointer. The synthesis profile allows
// 1800 s and turns the system proxy off.
TEST(BuildHttpClient, UsesTheSynthesisProfile) {
    auto client = build_http_client();
    ASSERT_TRUE(client);
    EXPECT_EQ((*client)->profile().timeout, std::chrono::seconds(1800));
    EXPECT_FALSE((*client)->profile().use_system_proxy);
}

}  // namespace
}  // namespace tavro
