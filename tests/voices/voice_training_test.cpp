// Training a voice: the handler's checks, the upload and the reading of the answer.

#include <gtest/gtest.h>

#include "support/fake_service.hpp"
#include "support/test_support.hpp"
#include "voice_app_fixture.hpp"
#include "voices/voice_meta.hpp"
#include "voices/voice_training.hpp"

namespace tavro {
namespace {

using test::FakeReply;
using test::FakeService;

// Adds a fake service at /voices and a reference clip whose name has a space and non-ASCII
// characters, written as a small WAV.
class TrainVoice : public test::VoiceAppTest {
protected:
    FakeService fake;
    std::string clip;

    void SetUp() override {
        VoiceAppTest::SetUp();
        clip = (dir.path() / "参考 clip.wav").string();
        test::write_file(clip, test::tiny_wav(8));
    }

    TrainVoiceArgs args(std::string voice_id, std::string prompt = "参考文本",
                        std::optional<std::string> display_name = std::nullopt) {
        // The fields in order are the voice id, the prompt text, the clip path, the fake's /voices
        // URL and the optional display name.
        return {std::move(voice_id), std::move(prompt), clip, fake.url("/voices"), std::move(display_name)};
    }
};

TEST_F(TrainVoice, ChecksComeInOrderBeforeAnyRequest) {
    // A blank id is refused before the path is looked at.
    TrainVoiceArgs blank_id = args(" \u3000 ");
    // The path does not exist, yet the error is about the id, so the id is checked before the
    // file.
    blank_id.audio_path = "/nonexistent";
    EXPECT_EQ(test::error_text(train_voice(app, blank_id)), "请填写 voice_id");

    // The path is not trimmed.
    TrainVoiceArgs padded = args("v1");
    // A trailing blank makes the file not found, which shows the path is used verbatim, and no
    // request is sent.
    padded.audio_path = clip + " ";
    EXPECT_EQ(test::error_text(train_voice(app, padded)), "参考音频文件不存在");
    EXPECT_TRUE(fake.requests().empty());

    // A blank endpoint is the default one; a padded one is used as given.
    for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
        TrainVoiceArgs a = args("v1");
        a.endpoint = blank;
        // check_train_voice_args validates without sending anything. An absent or blank endpoint
        // becomes the default address.
        const auto job = check_train_voice_args(app, a);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->endpoint, "http://127.0.0.1:1203/voices");
    }
    // The voice id, prompt and display name are trimmed, while the endpoint keeps its blanks.
    TrainVoiceArgs padded_endpoint = args(" v1 ", " 文本 ", " 名字 ");
    padded_endpoint.endpoint = " http://x/voices ";
    const auto job = check_train_voice_args(app, padded_endpoint);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->endpoint, " http://x/voices ");
    EXPECT_EQ(job->voice_id, "v1");
    EXPECT_EQ(job->prompt_text, "文本");
    EXPECT_EQ(job->display_name, "名字");
}

TEST_F(TrainVoice, UploadsThePartsInOrderWithTheirTypes) {
    fake.reply("POST", "/voices", FakeReply::json(200, "{}"));
    // The id and text are trimmed, including inside the text's outer lines. With no display name
    // and no stored alias, the name falls back to the id.
    const auto item = train_voice(app, args(" v1 ", " 第一行\n第二行 "));
    ASSERT_TRUE(item) << test::error_text(item);
    EXPECT_EQ(item->id, "v1");
    EXPECT_EQ(item->name, "v1");

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& parts = requests[0].parts;
    // There are four parts in a fixed order. Only ref_audio has a file name (the clip's last path
    // component) and the octet-stream type, and x_vector_only_mode is "false".
    ASSERT_EQ(requests[0].part_names(), (std::vector<std::string>{"voice_id", "x_vector_only_mode", "ref_audio", "ref_text"}));
    EXPECT_EQ(parts[0].data, "v1");
    EXPECT_EQ(parts[0].file_name, std::nullopt);
    EXPECT_EQ(parts[0].content_type, std::nullopt);
    EXPECT_EQ(parts[1].data, "false");
    EXPECT_EQ(parts[2].file_name, "参考 clip.wav");
    EXPECT_EQ(parts[2].content_type, "application/octet-stream");
    EXPECT_EQ(parts[2].data, test::tiny_wav(8));
    EXPECT_EQ(parts[3].data, "第一行\n第二行");
    EXPECT_EQ(parts[3].content_type, std::nullopt);
}

TEST_F(TrainVoice, BlankTextSendsNoTextPart) {
    fake.reply("POST", "/voices", FakeReply::json(200, "{}"));
    // Text made only of blanks and U+3000 leaves out the ref_text part entirely instead of sending
    // an empty one.
    ASSERT_TRUE(train_voice(app, args("v1", " \u3000")));
    EXPECT_EQ(fake.requests().at(0).part_names(), (std::vector<std::string>{"voice_id", "x_vector_only_mode", "ref_audio"}));
}

TEST(ReferenceUploadName, LastComponentOrRefWav) {
    EXPECT_EQ(reference_upload_name("/a/b/clip.wav"), "clip.wav");
    // A last component that is not valid UTF-8, "..", or no component at all falls back to
    // "ref.wav".
    EXPECT_EQ(reference_upload_name("/a/b/\xFF\xFE.wav"), "ref.wav");
    EXPECT_EQ(reference_upload_name("/a/.."), "ref.wav");
    EXPECT_EQ(reference_upload_name("/"), "ref.wav");
}

TEST(DecidedVoiceId, VoiceIdThenIdThenTheRequestedOne) {
    // A non-blank string voice_id wins, trimmed. A voice_id that is present but a number, blank or
    // null gives the requested id without looking at id. A string id is used only when voice_id is
    // absent. A body that is not a JSON object gives the requested id.
    const struct {
        std::string body;
        std::string expected;
    } cases[] = {
        {R"({"voice_id":"  lin-01  ","id":"lin-02"})", "lin-01"},
        {R"({"id":"lin-02"})", "lin-02"},
        {R"({"voice_id":7,"id":"lin-02"})", "asked"},
        {R"({"voice_id":" ","id":"lin-02"})", "asked"},
        {R"({"voice_id":null,"id":"lin-02"})", "asked"},
        {R"({"name":"x"})", "asked"},
        {"", "asked"},
        {"created", "asked"},
        {R"(["lin-03"])", "asked"},
        {R"("lin-04")", "asked"},
    };
    for (const auto& c : cases) EXPECT_EQ(decided_voice_id(c.body, "asked"), c.expected) << c.body;
}

TEST_F(TrainVoice, DisplayNameIsStoredUnderTheDecidedId) {
    // The alias is stored under the id the service decided, not the requested one, and the
    // service's name field is not used.
    fake.reply("POST", "/voices", FakeReply::json(201, R"({"voice_id":"srv-1","name":"ignored"})"));
    const auto item = train_voice(app, args("v1", "t", " 老张 "));
    ASSERT_TRUE(item) << test::error_text(item);
    EXPECT_EQ(item->id, "srv-1");
    EXPECT_EQ(item->name, "老张");
    EXPECT_EQ(load_voice_meta(app).aliases.at("srv-1"), "老张");
}

TEST_F(TrainVoice, WithoutDisplayNameAnOlderAliasOrTheBuiltInName) {
    // Without a display name, an existing alias supplies the name, and this second id gets a
    // built-in name. Neither call writes an alias, so the file still holds one entry.
    test::write_file(app.data_dir / "voice_meta.json", R"({"aliases":{"v1":"旧名"}})");
    fake.reply("POST", "/voices", FakeReply::json(200, "{}"));
    EXPECT_EQ(train_voice(app, args("v1"))->name, "旧名");
    EXPECT_EQ(train_voice(app, args("lumo-kelvanore"))->name, "岚澈远-(男)-推荐");
    EXPECT_EQ(load_voice_meta(app).aliases.size(), 1u);
}

TEST_F(TrainVoice, Failures) {
    // A non-2xx answer gives the status, its reason and the detail, and no alias is saved even
    // though a display name was given.
    fake.reply("POST", "/voices", FakeReply::json(409, R"({"detail":"voice exists"})"));
    EXPECT_EQ(test::error_text(train_voice(app, args("v1", "t", "名"))),
              "保存音色失败 返回 409 Conflict: voice exists");
    EXPECT_TRUE(load_voice_meta(app).aliases.empty());

    TrainVoiceArgs folder = args("v1");
    // A folder, and below it a device, is refused by its file type before any read, so neither
    // reaches the service.
    folder.audio_path = dir.path().string();
    EXPECT_EQ(test::error_text(train_voice(app, folder)), "读取参考音频失败：不是普通文件（文件夹），未读取");
    // a device is refused unread (reading /dev/zero whole took the program's memory)
    TrainVoiceArgs device = args("v1");
    device.audio_path = "/dev/zero";
    EXPECT_EQ(test::error_text(train_voice(app, device)), "读取参考音频失败：不是普通文件（设备），未读取");
    EXPECT_EQ(fake.requests().size(), 1u);  // only the first call reached the service

    TrainVoiceArgs refused = args("v1");
    // A refused connection also fails under the save prefix, with whatever connection text
    // follows.
    refused.endpoint = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/voices";
    const auto answer = train_voice(app, refused);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(test::error_text(answer).starts_with("保存音色失败：")) << test::error_text(answer);

    // Only http and https leave the program.
    TrainVoiceArgs file_scheme = args("v1");
    // The clip exists, so the refusal here comes from the file scheme and not from the path.
    file_scheme.endpoint = "file://" + clip;
    const auto local = train_voice(app, file_scheme);
    ASSERT_FALSE(local);
    EXPECT_TRUE(test::error_text(local).starts_with("保存音色失败：")) << test::error_text(local);
}

TEST_F(TrainVoice, AliasWriteFailureIsTheAnswer) {
    fake.reply("POST", "/voices", FakeReply::json(200, "{}"));
    // data/ is a regular file: the alias cannot be written (works as root too).
    std::filesystem::remove_all(app.data_dir);
    test::write_file(app.data_dir, "not a folder");
    const auto answer = train_voice(app, args("v1", "t", "名"));
    ASSERT_FALSE(answer);
    EXPECT_NE(test::error_text(answer).find("os error"), std::string::npos) << test::error_text(answer);
    EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace
}  // namespace tavro
