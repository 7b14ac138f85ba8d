// The rows of voice deletion, the preview text, previews and test synthesis:
// argument decoding and the answers as the page receives them.

#include <fmt/format.h>

#include "dispatch_fixture.hpp"
#include "support/fake_service.hpp"
#include "support/recording_sink.hpp"

namespace tavro {
namespace {

using nlohmann::json;
using test::call;
using test::DispatchTest;

// Builds the error text the dispatcher is expected to return when one argument fails to decode,
// for example invalid("forceRefresh", "preview_voice", cause) gives "invalid args `forceRefresh`
// for command `preview_voice`: " followed by the cause.
std::string invalid(std::string_view key, std::string_view command, std::string_view cause) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

// Fixture for the voice library commands: emitted events go to a recording sink so tests can read
// them back, and the fake service answers any TTS POST with a tiny WAV and any DELETE under
// /voices/ with an empty JSON object, so previews, test synthesis and deletion can succeed without
// a real service.
class VoiceLibraryRows : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        app.events = sink;
        service.reply("POST", "/tts", test::FakeReply::wav(test::tiny_wav(4)));
        service.reply("DELETE", "/voices/.*", test::FakeReply::json(200, "{}"));
    }
    test::FakeService service;
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
};

TEST_F(VoiceLibraryRows, DecodesAndAnswers) {
    const std::string tts = service.url("/tts");
    EXPECT_EQ(call(app, "get_preview_text", json::object()).reply,
              Reply("\"偶尔停下脚步，看看天边流云，听听风声鸟鸣。\""));
    // A saved text comes back with its surrounding spaces trimmed, and an empty text is refused
    // with the message that the preview text must not be empty.
    EXPECT_EQ(call(app, "save_preview_text", json{{"text", " 新文案 "}}).reply, Reply("\"新文案\""));
    EXPECT_EQ(call(app, "save_preview_text", json{{"text", ""}}).reply,
              Reply(std::unexpected(std::string("试听文案不能为空"))));

    // A null forceRefresh decodes as if it were absent, while a string for it fails type decoding
    // and names the argument and the command.
    const auto preview = call(app, "preview_voice", json{{"voiceId", "v1"}, {"endpoint", tts}, {"forceRefresh", nullptr}});
    ASSERT_TRUE(preview.reply) << preview.reply.error();
    // named after the text just saved, not the default one
    EXPECT_TRUE(preview.reply->find("preview_cache/v1_") != std::string::npos && preview.reply->ends_with(".wav\"") &&
                preview.reply->find("796cc6d84172c4b0") == std::string::npos)
        << *preview.reply;
    EXPECT_EQ(call(app, "preview_voice", json{{"voiceId", "v1"}, {"forceRefresh", "yes"}}).reply,
              Reply(std::unexpected(invalid("forceRefresh", "preview_voice", R"(invalid type: string "yes", expected a boolean)"))));

    // A speed of 2 lies outside the allowed 0.7 to 1.5 range and is refused, while leaving speed
    // out entirely succeeds.
    EXPECT_EQ(call(app, "synthesize_test", json{{"voiceId", "v1"}, {"text", "你好"}, {"speed", 2}, {"endpoint", tts}}).reply,
              Reply(std::unexpected(std::string("语速需在 0.7 ~ 1.5 之间"))));
    EXPECT_TRUE(call(app, "synthesize_test", json{{"voiceId", "v1"}, {"text", "你好"}, {"endpoint", tts}}).reply);

    // A voice id made only of a space counts as empty; a successful deletion answers with JSON
    // null.
    EXPECT_EQ(call(app, "delete_voice", json{{"voiceId", " "}}).reply,
              Reply(std::unexpected(std::string("voice_id 不能为空"))));
    EXPECT_EQ(call(app, "delete_voice", json{{"voiceId", "v1"}, {"endpoint", service.url("/voices")}}).reply,
              Reply("null"));
}

TEST_F(VoiceLibraryRows, BatchPreviewAnswersAfterItsDoneEvent) {
    // Type errors in the arguments are reported before any work starts, which is why the sink is
    // still empty afterwards.
    EXPECT_EQ(call(app, "batch_preview_voices", json{{"voiceIds", {"a"}}, {"voiceNames", "甲"}}).reply,
              Reply(std::unexpected(invalid("voiceNames", "batch_preview_voices", R"(invalid type: string "甲", expected a sequence)"))));
    EXPECT_EQ(call(app, "batch_preview_voices", json{{"voiceIds", {"a"}}, {"concurrency", 2.5}}).reply,
              Reply(std::unexpected(invalid("concurrency", "batch_preview_voices", "invalid type: floating point `2.5`, expected u32"))));
    EXPECT_TRUE(sink->events().empty());

    // Null optional arguments decode as absent; the call answers only after the preview-done
    // event, whose payload counts two processed voices and none failed.
    const auto answer = call(app, "batch_preview_voices",
                             json{{"voiceIds", {"a", "b"}}, {"voiceNames", nullptr}, {"endpoint", service.url("/tts")},
                                  {"forceRefresh", nullptr}, {"concurrency", nullptr}});
    EXPECT_EQ(answer.reply, Reply("null"));
    // the done event was sent before the call answered
    ASSERT_FALSE(sink->events().empty());
    EXPECT_EQ(sink->events().back().name, "preview-done");
    EXPECT_EQ(sink->raw().back(), R"({"processed":2,"failed":0,"total":2,"failures":[]})");
}

}  // namespace
}  // namespace tavro
