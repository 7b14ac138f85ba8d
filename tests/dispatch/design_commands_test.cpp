// The voice design commands as the page calls them: arguments, answers and
// the path from a staged draft to its deletion.

#include <gtest/gtest.h>

#include "dispatch_fixture.hpp"
#include "support/fake_service.hpp"
#include "voices/design_drafts.hpp"
#include "voices/tts_design.hpp"

namespace tavro {
namespace {

using json = nlohmann::json;
using test::call;
using test::DispatchTest;
namespace fs = std::filesystem;

// The answer as one comparable text: the value, or "error: " and the text.
std::string answer_text(const Reply& reply) { return reply ? *reply : "error: " + reply.error(); }

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

TEST_F(DispatchTest, DesignCatalogueAnswersCompactJson) {
    const auto reply = call(app, "load_tts_design", json::object()).reply;
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->starts_with(R"({"description":"Qwen3-TTS 热门音色指令合集)")) << *reply;
    EXPECT_TRUE(reply->ends_with(R"({"tag":"热血向","text":"中气饱满，音调上扬，富有力量感"}]})")) << *reply;
    EXPECT_EQ(reply->find('\n'), std::string::npos);
}

TEST_F(DispatchTest, DraftArgumentsAreCheckedBeforeAnyBody) {
    EXPECT_EQ(answer_text(call(app, "save_design_drafts", json{{"drafts", json::array({{{"localId", "a"}, {"voiceId", "v"}, {"audioPath", "p"}}})}}).reply),
              "error: " + invalid_args("drafts", "save_design_drafts", "missing field `text`"));
    EXPECT_EQ(answer_text(call(app, "save_design_drafts", json{{"drafts", nullptr}}).reply),
              "error: " + invalid_args("drafts", "save_design_drafts",
                                                 "invalid type: null, expected a sequence"));
    EXPECT_FALSE(fs::exists(design_drafts_path(app)));
    EXPECT_EQ(answer_text(call(app, "design_voice", json{{"text", "t"}, {"instruct", "i"}, {"speed", "1"}}).reply),
              "error: " + invalid_args("speed", "design_voice", "invalid type: string \"1\", expected f64"));
    EXPECT_EQ(answer_text(call(app, "design_voice", json{{"text", "t"}, {"instruct", " "}, {"speed", nullptr}}).reply),
              "error: 请填写音色描述");
}

TEST_F(DispatchTest, DesignStageListAndRemove) {
    test::FakeService service;
    service.reply("POST", "/tts/design", test::FakeReply::wav(test::tiny_wav(16)));
    const auto designed = call(app, "design_voice", json{{"text", "台词"}, {"instruct", "温柔"}, {"endpoint", service.url("/tts/design")}}).reply;
    ASSERT_TRUE(designed) << designed.error();
    const std::string design_path = json::parse(*designed).get<std::string>();

    const auto staged = call(app, "persist_design_draft_audio", json{{"audioPath", design_path}, {"localId", "1-abc"}}).reply;
    ASSERT_TRUE(staged) << staged.error();
    const std::string copy = json::parse(*staged).get<std::string>();
    EXPECT_EQ(fs::path(copy), design_drafts_audio_dir(app) / "1-abc.wav");

    const json drafts = json::array({{{"localId", "1-abc"}, {"voiceId", "男｜青年"}, {"text", "台词"}, {"audioPath", copy}}});
    EXPECT_EQ(answer_text(call(app, "save_design_drafts", json{{"drafts", drafts}}).reply), "null");
    EXPECT_EQ(answer_text(call(app, "load_design_drafts", json::object()).reply),
              R"([{"localId":"1-abc","voiceId":"男｜青年","text":"台词","audioPath":")" + copy + "\"}]");

    EXPECT_EQ(answer_text(call(app, "remove_design_draft_audio", json{{"audioPath", design_path}}).reply), "null");
    EXPECT_TRUE(fs::exists(design_path));  // the designed file is not a draft copy
    EXPECT_EQ(answer_text(call(app, "remove_design_draft_audio", json{{"audioPath", copy}}).reply), "null");
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(answer_text(call(app, "load_design_drafts", json::object()).reply), "[]");
}

}  // namespace
}  // namespace tavro
