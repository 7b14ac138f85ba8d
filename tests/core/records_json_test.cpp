#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/records_json.hpp"

namespace tavro {
namespace {

TaskItem sample_task() {
    TaskItem t;
    t.id = 7;
    t.batch_id = "b1";
    t.seq = 1;
    t.text = "他说：\"你好\"\n再见\\";
    t.voice_id = "v";
    t.speed = 1.0;
    t.status = TaskStatus::pending;
    t.message = "待生成";
    return t;
}

// The words a task status has in the task database and the page's JSON.
TEST(RecordJson, TaskStatusWordsGoBothWays) {
    const std::pair<TaskStatus, std::string_view> words[] = {
        {TaskStatus::pending, "pending"}, {TaskStatus::queued, "queued"}, {TaskStatus::processing, "processing"},
        {TaskStatus::done, "done"},       {TaskStatus::failed, "failed"}, {TaskStatus::cancelled, "cancelled"},
    };
    for (const auto& [status, word] : words) {
        EXPECT_EQ(task_status_word(status), word);
        EXPECT_EQ(task_status_of_word(word), status);
    }
    EXPECT_EQ(task_status_of_word("Done"), std::nullopt);
    EXPECT_EQ(task_status_of_word("running"), std::nullopt);
}

TEST(RecordJson, CompactGoldens) {
    BatchItem batch{"b1", "src.txt", "v", 0.85, std::nullopt, "ready", 1};
    const std::string task_json =
        R"({"id":7,"batchId":"b1","seq":1,"text":"他说：\"你好\"\n再见\\","voiceId":"v","speed":1.0,)"
        R"("status":"pending","audioPath":null,"message":"待生成","asyncTaskId":null})";
    TaskItem done = sample_task();
    done.audio_path = "/o/b1/0001.wav";
    done.async_task_id = "t-9";

    struct Case { std::string actual, expected; };
    const Case cases[] = {
        {to_json(sample_task()), task_json},
        {to_json(done), R"({"id":7,"batchId":"b1","seq":1,"text":"他说：\"你好\"\n再见\\","voiceId":"v",)"
                        R"("speed":1.0,"status":"pending","audioPath":"/o/b1/0001.wav","message":"待生成","asyncTaskId":"t-9"})"},
        {to_json(batch), R"({"id":"b1","sourceName":"src.txt","voiceId":"v","speed":0.85,"mergedPath":null,"status":"ready","taskCount":1})"},
        {to_json(BatchWithTasks{batch, {sample_task()}}),
         R"({"batch":{"id":"b1","sourceName":"src.txt","voiceId":"v","speed":0.85,"mergedPath":null,"status":"ready","taskCount":1},"tasks":[)" +
             task_json + "]}"},
        {to_json(std::optional<BatchWithTasks>(BatchWithTasks{batch, {}})),
         R"({"batch":{"id":"b1","sourceName":"src.txt","voiceId":"v","speed":0.85,"mergedPath":null,"status":"ready","taskCount":1},"tasks":[]})"},
        {to_json(std::optional<BatchWithTasks>{}), "null"},
        {to_json(VoiceItem{"v1", "声音"}), R"({"id":"v1","name":"声音"})"},
        {to_json(std::vector<VoiceItem>{}), "[]"},
        {to_json(std::vector<VoiceItem>{{"a", "A"}, {"b", "B"}}), R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])"},
        {to_json(DesignDraft{"l1", "v", "t", "/a.wav"}), R"({"localId":"l1","voiceId":"v","text":"t","audioPath":"/a.wav"})"},
        {to_json(FfmpegStatus{false, std::nullopt, "https://x/f.7z"}),
         R"({"installed":false,"path":null,"download_url":"https://x/f.7z"})"},
        {to_json(CloneReference{"id", "p", "/c.wav", 0, 1500, "ok"}),
         R"({"suggestedVoiceId":"id","promptText":"p","clippedAudioPath":"/c.wav","clipStartMs":0,"clipEndMs":1500,"message":"ok"})"},
        {to_json(SubtitleFileItem{"/a.mp3", "/", "a.mp3", "/a.srt", "pending", std::nan(""), ""}),
         R"({"path":"/a.mp3","folder":"/","fileName":"a.mp3","srtPath":"/a.srt","status":"pending","progress":null,"message":""})"},
        {to_json(OcrFileItem{"/i.png", "/", "i.png", "/i.md", "/i.docx", std::nullopt, "s", 100.0, "m"}),
         R"({"path":"/i.png","folder":"/","fileName":"i.png","mdPath":"/i.md","docxPath":"/i.docx","crop":null,"status":"s","progress":100.0,"message":"m"})"},
        {to_json(OcrFileItem{"", "", "", "", "", CropRect{1, 2, 4294967295u, 4}, "", 0.0, ""}),
         R"({"path":"","folder":"","fileName":"","mdPath":"","docxPath":"","crop":{"x":1,"y":2,"width":4294967295,"height":4},"status":"","progress":0.0,"message":""})"},
        {to_json(PrepareProgressEvent{"split", "b1", "s", "v", 1.5, 0, 3, std::nullopt, "m"}),
         R"({"phase":"split","batchId":"b1","sourceName":"s","voiceId":"v","speed":1.5,"current":0,"total":3,"task":null,"message":"m"})"},
        {to_json(PrepareProgressEvent{"task", "b1", "s", "v", 1.0, 1, 1, sample_task(), ""}),
         R"({"phase":"task","batchId":"b1","sourceName":"s","voiceId":"v","speed":1.0,"current":1,"total":1,"task":)" + task_json +
             R"(,"message":""})"},
        {to_json(TtsProgressEvent{3, TaskStatus::processing, std::nan(""), 1, 2, "执行中", std::nullopt, std::nullopt, std::nullopt}),
         R"({"taskId":3,"status":"processing","overallProgress":null,"currentIndex":1,"total":2,"message":"执行中","audioPath":null,"mergedPath":null,"taskProgress":null})"},
        {to_json(TtsProgressEvent{-3, TaskStatus::done, 50.0, 1, 2, "", "/a.wav", std::nullopt, 12.5}),
         R"({"taskId":-3,"status":"done","overallProgress":50.0,"currentIndex":1,"total":2,"message":"","audioPath":"/a.wav","mergedPath":null,"taskProgress":12.5})"},
        {to_json(TtsDoneEvent{12, 0, 12, false, std::nullopt}),
         R"({"processed":12,"failed":0,"total":12,"cancelled":false,"mergedPath":null})"},
        {to_json(PreviewProgressEvent{"v", "名", "ok", 1, 2, "m"}),
         R"({"voiceId":"v","voiceName":"名","status":"ok","current":1,"total":2,"message":"m"})"},
        {to_json(PreviewDoneEvent{2, 0, 2, {}}), R"({"processed":2,"failed":0,"total":2,"failures":[]})"},
        {to_json(PreviewDoneEvent{2, 1, 2, {"a: \"x\""}}), R"({"processed":2,"failed":1,"total":2,"failures":["a: \"x\""]})"},
        {to_json(FileProgressEvent{"/a", "s", 1e-7, 18446744073709551615.0, 1, 1, ""}),
         R"({"path":"/a","status":"s","fileProgress":1e-7,"overallProgress":1.8446744073709552e19,"currentIndex":1,"total":1,"message":""})"},
        {to_json(SubtitleDoneEvent{1, 2, 3, 6, true}),
         R"({"processed":1,"skipped":2,"failed":3,"total":6,"cancelled":true})"},
        {to_json(OcrDoneEvent{1, 0, 0, 1, false, std::nullopt, std::nullopt}),
         R"({"processed":1,"skipped":0,"failed":0,"total":1,"cancelled":false,"mergeOutput":null,"mergeError":null})"},
        {to_json(TtsDesignConfig{"目录 \"一\"\n", {{"c", "d", {{"n", "i", "s"}}}, {"e", "", {}}}, {{"t", "x"}}}),
         R"({"description":"目录 \"一\"\n","voice_list":[{"category":"c","description":"d","voices":[{"name":"n","instruct":"i","sample_text":"s"}]},)"
         R"({"category":"e","description":"","voices":[]}],"emotion_suffix":[{"tag":"t","text":"x"}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(RecordJson, DataFilePrettyGoldens) {
    EXPECT_EQ(design_drafts_file_text({}), "[]");
    EXPECT_EQ(design_drafts_file_text({{"1", "v", "说\"\n", "/a.wav"}, {"2", "", "", ""}}),
              "[\n"
              "  {\n"
              "    \"localId\": \"1\",\n"
              "    \"voiceId\": \"v\",\n"
              "    \"text\": \"说\\\"\\n\",\n"
              "    \"audioPath\": \"/a.wav\"\n"
              "  },\n"
              "  {\n"
              "    \"localId\": \"2\",\n"
              "    \"voiceId\": \"\",\n"
              "    \"text\": \"\",\n"
              "    \"audioPath\": \"\"\n"
              "  }\n"
              "]");
    EXPECT_EQ(voice_meta_file_text({}), "{\n  \"aliases\": {}\n}");
    EXPECT_EQ(voice_meta_file_text({{{"v1", "甲"}}}), "{\n  \"aliases\": {\n    \"v1\": \"甲\"\n  }\n}");
    EXPECT_EQ(tts_design_file_text({}), "{\n  \"description\": \"\",\n  \"voice_list\": [],\n  \"emotion_suffix\": []\n}\n");
    EXPECT_EQ(tts_design_file_text({"d", {{"c", "", {{"n", "i", "s"}}}}, {}}),
              "{\n"
              "  \"description\": \"d\",\n"
              "  \"voice_list\": [\n"
              "    {\n"
              "      \"category\": \"c\",\n"
              "      \"description\": \"\",\n"
              "      \"voices\": [\n"
              "        {\n"
              "          \"name\": \"n\",\n"
              "          \"instruct\": \"i\",\n"
              "          \"sample_text\": \"s\"\n"
              "        }\n"
              "      ]\n"
              "    }\n"
              "  ],\n"
              "  \"emotion_suffix\": []\n"
              "}\n");
}

}  // namespace
}  // namespace tavro
