// Single previews and test synthesis against the scripted fake service.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/fake_service.hpp"
#include "support/log_capture.hpp"
#include "voices/preview_cache.hpp"
#include "voices/preview_text.hpp"
#include "voices/batch_preview.hpp"
#include "voices/voice_design.hpp"
#include "voices/voice_preview.hpp"
#include "voices_kit.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using test::FakeService;

// Adds a scripted fake TTS service to VoicesKit. Every test starts with POST /tts answering the
// small WAV from tiny_wav(8), until a test scripts a different reply.
class VoicePreview : public test::VoicesKit {
protected:
    void SetUp() override {
        VoicesKit::SetUp();
        service.reply("POST", "/tts", FakeReply::wav(test::tiny_wav(8)));
    }
    std::string endpoint() const { return service.url("/tts"); }
    fs::path preview_of(std::string_view id) const {
        // The expected cache path for an id with the default preview text. value() throws if the
        // path cannot be built, which fails the test at once.
        return preview_cache_path(app.state->output_dir, id, kDefaultPreviewText).value();
    }
    // closed_port gives a local port that refuses connections, so requests to this URL fail
    // without reaching any service.
    std::string down_endpoint() const { return "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/tts"; }

    FakeService service;
};

TEST_F(VoicePreview, SynthesisesOnceThenAnswersFromTheCache) {
    // The blanks and U+3000 around the id are trimmed before the id is used for the cache file
    // name and for the request.
    const auto first =
        preview_voice(app, {.voice_id = "  v1\u3000", .endpoint = endpoint(), .force_refresh = std::nullopt});
    ASSERT_TRUE(first) << test::error_text(first);
    EXPECT_EQ(*first, preview_of("v1").string());
    EXPECT_EQ(test::read_file(*first), test::tiny_wav(8));
    ASSERT_EQ(service.requests().size(), 1u);
    const auto request = service.requests()[0];
    // The form parts are sent in this exact order, and with no speed given the speed part is "1".
    EXPECT_EQ(request.part_names(), (std::vector<std::string>{"text", "voice_id", "language", "speed"}));
    EXPECT_EQ(request.part("text"), std::string(kDefaultPreviewText));
    EXPECT_EQ(request.part("voice_id"), "v1");
    EXPECT_EQ(request.part("language"), "Chinese");
    EXPECT_EQ(request.part("speed"), "1");

    // With force_refresh false or absent the cached file is returned without a request. With true
    // the voice is synthesised again into the same path.
    EXPECT_EQ(preview_voice(app, {.voice_id = "v1", .endpoint = endpoint(), .force_refresh = false}).value(), *first);
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(preview_voice(app, {.voice_id = "v1", .endpoint = endpoint(), .force_refresh = true}).value(), *first);
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(VoicePreview, AnEmptyFileCountsAsCached) {
    fs::create_directories(cache_dir());
    test::write_file(preview_of("v1"), "");
    // The endpoint is unreachable and no request is made, so a zero-byte file counts as a cache
    // hit: the file existing decides, not its size.
    EXPECT_EQ(
        preview_voice(app, {.voice_id = "v1", .endpoint = down_endpoint(), .force_refresh = std::nullopt}).value(),
        preview_of("v1").string());
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(VoicePreview, AFailedRefreshKeepsTheOldBytes) {
    test::LogCapture log;
    fs::create_directories(cache_dir());
    test::write_file(preview_of("v1"), "old preview bytes");
    // Three refreshes fail in turn: the connection is refused, the service answers 404 with a JSON
    // detail, and a 43-byte body is rejected as too short to be WAV. None of them replaces the
    // cached bytes.
    const std::string down = down_endpoint();
    EXPECT_EQ(test::error_text(preview_voice(app, {.voice_id = "v1", .endpoint = down, .force_refresh = true})),
              "无法连接 TTS 服务：" + down);
    service.reply("POST", "/tts", FakeReply::json(404, R"({"detail":"未知音色"})"));
    EXPECT_EQ(test::error_text(preview_voice(app, {.voice_id = "v1", .endpoint = endpoint(), .force_refresh = true})),
              "TTS 返回 404 Not Found: 未知音色");
    service.reply("POST", "/tts", FakeReply::wav(std::string(43, 'R')));
    EXPECT_EQ(test::error_text(preview_voice(app, {.voice_id = "v1", .endpoint = endpoint(), .force_refresh = true})),
              "TTS 返回的音频过短，可能不是有效 WAV");
    EXPECT_EQ(test::read_file(preview_of("v1")), "old preview bytes");
    // Each failure is logged under the single-preview label as item 1 of 1, and the 404 line
    // carries the id and the service's detail.
    EXPECT_EQ(log.count_containing("试听失败 batch=单个试听 第 1/1 项「"), 3);
    EXPECT_EQ(log.count_containing("」: v1：TTS 返回 404 Not Found: 未知音色"), 1);
    // nothing but the preview itself lies in the folder (no temporary leftovers)
    EXPECT_EQ(listing(cache_dir()), (std::vector<std::string>{preview_of("v1").filename().string()}));
}

// Answers whose bytes are no audio the merge could read, as a service or a
// proxy in between may send them.
std::vector<std::pair<const char*, FakeReply>> lying_answers() {
    // A valid WAV whose reply is marked as deflate-encoded, so the bytes received are not the raw
    // audio.
    FakeReply deflated = FakeReply::wav(test::tiny_wav(1600));
    deflated.content_encoding = "deflate";
    // The cases are: a header whose data size runs past the body, a sample rate of 0, a header
    // with no samples, and the compressed reply.
    return {{"data size past the body", FakeReply::wav(test::wav_claiming(0x7FFFFFF0, 3200))},
            {"sample rate 0", FakeReply::wav(test::wav_claiming(3200, 3200, 0))},
            {"header only", FakeReply::wav(test::tiny_wav(0))},
            {"sent compressed", deflated}};
}

TEST_F(VoicePreview, ATestSynthesisWhoseAnswerIsNoAudioFailsAndKeepsNoFile) {
    // Every bogus reply makes the test synthesis fail with an invalid-audio or read-failure
    // message, and voice_test stays empty, so no file is kept for audio that fails the check.
    for (const auto& [name, reply] : lying_answers()) {
        SCOPED_TRACE(name);
        service.reply("POST", "/tts", reply);
        const auto result =
            synthesize_test(app, {.voice_id = "v1", .text = "你好", .speed = std::nullopt, .endpoint = endpoint()});
        ASSERT_FALSE(result);
        const std::string text = test::error_text(result);
        EXPECT_TRUE(text.starts_with("TTS 返回的音频无效：") || text == "读取 TTS 音频失败") << text;
        EXPECT_TRUE(listing(app.state->output_dir / "voice_test").empty());
    }
}

TEST_F(VoicePreview, APreviewWhoseAnswerIsNoAudioLeavesTheCacheAsItWas) {
    ASSERT_TRUE(preview_voice(app, {.voice_id = "v1", .endpoint = endpoint(), .force_refresh = std::nullopt}));
    for (const auto& [name, reply] : lying_answers()) {
        SCOPED_TRACE(name);
        service.reply("POST", "/tts", reply);
        // A forced refresh of the cached v1 and a first preview of v2 both fail. v1 keeps its
        // first bytes, and no file for v2 or any other leftover appears.
        EXPECT_FALSE(preview_voice(app, {.voice_id = "v1", .endpoint = endpoint(), .force_refresh = true}));
        EXPECT_FALSE(preview_voice(app, {.voice_id = "v2", .endpoint = endpoint(), .force_refresh = std::nullopt}));
        EXPECT_EQ(test::read_file(preview_of("v1")), test::tiny_wav(8));
        EXPECT_EQ(listing(cache_dir()), (std::vector<std::string>{preview_of("v1").filename().string()}));
    }
}

TEST_F(VoicePreview, AClimbingIdWritesOnlyInsideTheCache) {
    const auto path =
        preview_voice(app, {.voice_id = "../../x", .endpoint = endpoint(), .force_refresh = std::nullopt});
    ASSERT_TRUE(path) << test::error_text(path);
    EXPECT_EQ(fs::path(*path).parent_path(), cache_dir());
    // The service receives the raw id. Only the file name is escaped, with slashes percent-encoded
    // and a hash suffix added, and the listings show nothing written outside the cache folder.
    EXPECT_EQ(service.requests().back().part("voice_id"), "../../x");
    EXPECT_EQ(listing(app.state->output_dir), (std::vector<std::string>{"preview_cache/"}));
    EXPECT_EQ(listing(app.data_dir), (std::vector<std::string>{"tavrotts_tasks.db", "tts_output/"}));
    EXPECT_EQ(listing(cache_dir()), (std::vector<std::string>{"..%2F..%2Fx_796cc6d84172c4b0.wav"}));
}

TEST_F(VoicePreview, PreviewChecks) {
    EXPECT_EQ(test::error_text(
                  preview_voice(app, {.voice_id = " \u3000", .endpoint = endpoint(), .force_refresh = std::nullopt})),
              "请选择音色");
    // poison marks the database lock as failed. The preview then returns the poisoned-lock error
    // without sending a request, so the database is read before any synthesis.
    test::poison(app.state->db);
    EXPECT_EQ(
        test::error_text(preview_voice(app, {.voice_id = "v1", .endpoint = endpoint(), .force_refresh = std::nullopt})),
        "poisoned lock: another task failed inside");
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(VoicePreview, BlankOrMissingEndpointUsesTheDefaultService) {
    // When the endpoint is absent or blank (U+3000 included), requests go to default_service_base
    // plus /tts, and all three calls reach the fake.
    app.default_service_base = service.url();
    EXPECT_TRUE(preview_voice(app, {.voice_id = "v1", .endpoint = std::nullopt, .force_refresh = true}));
    EXPECT_TRUE(preview_voice(app, {.voice_id = "v1", .endpoint = " \u3000 ", .force_refresh = true}));
    EXPECT_TRUE(synthesize_test(app, {.voice_id = "v1", .text = "你好", .speed = std::nullopt, .endpoint = "  "}));
    EXPECT_EQ(service.request_count("POST", "/tts"), 3u);
}

TEST_F(VoicePreview, AnEndpointWithBlanksAroundItIsUsedAsGiven) {
    // A padded endpoint is not replaced by the default. The preview still succeeds with it, and a
    // 500 reply with a plain-text body yields the status text followed by that body.
    const std::string padded = "  " + endpoint() + " ";
    EXPECT_TRUE(preview_voice(app, {.voice_id = "v1", .endpoint = padded, .force_refresh = true}));
    service.reply("POST", "/tts", FakeReply::text(500, "x"));
    EXPECT_EQ(test::error_text(synthesize_test(app, {.voice_id = "v1", .text = "t", .speed = 1.0, .endpoint = padded})),
              "TTS 返回 500 Internal Server Error: x");
}

TEST_F(VoicePreview, TestChecksComeInOrderAndSpeedBoundsHold) {
    // Checks run in the order voice, text, speed. The empty voice with speed 5.0 reports the voice
    // error. The bounds 0.7 and 1.5 are inclusive, NaN fails the range check, and an absent speed
    // is sent as "1".
    const struct {
        std::string voice, text;
        std::optional<double> speed;
        std::string answer;  // the speed sent, or the error
    } cases[] = {
        {"", "", 5.0, "请选择音色"},
        {"v", " \u3000", 1.0, "请输入测试文本"},
        {"v", "t", 0.69, "语速需在 0.7 ~ 1.5 之间"},
        {"v", "t", 1.51, "语速需在 0.7 ~ 1.5 之间"},
        {"v", "t", std::nan(""), "语速需在 0.7 ~ 1.5 之间"},
        {"v", "t", 0.7, "0.7"},
        {"v", "t", 1.5, "1.5"},
        {"v", "t", 0.85, "0.85"},
        {"v", "t", std::nullopt, "1"},
    };
    for (const auto& c : cases) {
        // Counting requests before each call shows whether that case reached the service.
        const auto before = service.requests().size();
        const auto result =
            synthesize_test(app, {.voice_id = c.voice, .text = c.text, .speed = c.speed, .endpoint = endpoint()});
        if (!result) {
            EXPECT_EQ(test::error_text(result), c.answer);
            EXPECT_EQ(service.requests().size(), before);
            continue;
        }
        ASSERT_EQ(service.requests().size(), before + 1);
        EXPECT_EQ(service.requests().back().part("speed"), c.answer);
    }
}

TEST_F(VoicePreview, EveryTestWritesANewFile) {
    // Both inputs trim to the same id and text, yet the two calls produce different files.
    const auto a = synthesize_test(
        app, {.voice_id = " v1 ", .text = "  你好，世界。 ", .speed = std::nullopt, .endpoint = endpoint()});
    const auto b =
        synthesize_test(app, {.voice_id = "v1", .text = "你好，世界。", .speed = std::nullopt, .endpoint = endpoint()});
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    for (const auto& path : {fs::path(*a), fs::path(*b)}) {
        EXPECT_EQ(path.parent_path(), app.state->output_dir / "voice_test");
        const std::string name = path.filename().string();
        // The name is "test_", then 32 lowercase hex characters, then ".wav", which is 41
        // characters in all.
        ASSERT_EQ(name.size(), std::string("test_").size() + 32 + 4) << name;
        EXPECT_TRUE(name.starts_with("test_") && name.ends_with(".wav"));
        EXPECT_EQ(name.substr(5, 32).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
        EXPECT_EQ(test::read_file(path), test::tiny_wav(8));
    }
    EXPECT_EQ(service.requests().back().part("text"), "你好，世界。");
    EXPECT_EQ(service.requests().back().part("voice_id"), "v1");
    // a failed test leaves no file
    service.reply("POST", "/tts", FakeReply::json(500, R"({"detail":"boom"})"));
    EXPECT_EQ(
        test::error_text(synthesize_test(app, {.voice_id = "v1", .text = "x", .speed = 1.0, .endpoint = endpoint()})),
        "TTS 返回 500 Internal Server Error: boom");
    // After the failed call the folder still holds only the two earlier files.
    EXPECT_EQ(listing(app.state->output_dir / "voice_test").size(), 2u);
}

// A service that never answers: only the program closing ends these
// requests (their own limit is 1800 s), and none leaves a file behind.
TEST_F(VoicePreview, EveryVoiceRequestIsGivenUpWhenTheProgramCloses) {
    // Each case runs one kind of voice request against a server that accepts the connection but
    // never replies.
    struct Case {
        const char* what;
        std::function<bool(const std::string& url)> call;  // true when it answered ok
    };
    const Case cases[] = {
        {"preview", [&](const std::string& url) {
             return preview_voice(app, {.voice_id = "v1", .endpoint = url, .force_refresh = true}).has_value();
         }},
        {"test synthesis", [&](const std::string& url) {
             return synthesize_test(app, {.voice_id = "v1", .text = "你好", .speed = 1.0, .endpoint = url}).has_value();
         }},
        {"design", [&](const std::string& url) {
             return design_voice(app, {.text = "你好", .instruct = "温柔", .speed = 1.0, .endpoint = url}).has_value();
         }},
        {"batch preview", [&](const std::string& url) {
             return batch_preview_voices(app, {.voice_ids = {"v1", "v2"}, .voice_names = std::nullopt, .endpoint = url,
                                               .force_refresh = true, .concurrency = 2})
                 .has_value();
         }},
    };
    for (const Case& c : cases) {
        test::SilentServer silent;
        // closing is cleared for each case because the previous case ended with it set.
        app.state->closing->store(false);
        // The closer waits until the request has reached the silent server and then sets closing.
        // The call must return then instead of waiting for its own time limit.
        std::thread closer([&] {
            EXPECT_TRUE(silent.wait_for_caller()) << c.what;
            app.state->closing->store(true);
        });
        const bool answered = c.call(silent.url("/tts"));
        closer.join();
        // the batch preview answers ok with every voice failed, as for any service failure
        EXPECT_EQ(answered, std::string_view(c.what) == "batch preview") << c.what;
        // No case, including the batch preview that forced a refresh of v1, leaves a preview file
        // for v1.
        EXPECT_FALSE(fs::exists(preview_of("v1"))) << c.what;
    }
    // closing is cleared so the program counts as running again, and the design call must have
    // left voice_design empty.
    app.state->closing->store(false);
    EXPECT_EQ(listing(app.state->output_dir / "voice_design"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavro
