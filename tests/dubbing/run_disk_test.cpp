// What both runs make of the disk: a task's audio counts as finished only
// when it is audio, and a batch ends "done" only with its merged file. Real
// HTTP to the fake service, a real task database and Debian's FFmpeg.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dubbing/async_run.hpp"
#include "dubbing/direct_run.hpp"
#include "dubbing/task_audio.hpp"
#include "dubbing/task_move.hpp"
#include "dubbing_run_kit.hpp"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

std::vector<SeedTask> sentences(int n) {
    std::vector<SeedTask> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)].text = fmt::format("<第{}句>", i + 1);
    return out;
}

std::string all_texts(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += fmt::format("<第{}句>", i + 1);
    return out;
}

Status run(RunKit& kit, const std::string& id, bool async_mode) {
    if (async_mode) return run_batch_async(kit.params(id, true, 3), kit.seams);
    return run_batch_direct(kit.params(id, false), kit.seams);
}

int requests_for(RunKit& kit, const std::string& text, bool async_mode) {
    if (async_mode) return kit.tasks.submissions_of(text);
    const auto synced = kit.tasks.synced_texts();
    return static_cast<int>(std::count(synced.begin(), synced.end(), text));
}

// Between runs a task's file is cut to its 44-byte header: the next run
// makes it again, and merged.wav holds every sentence.
TEST(RunOnDisk, ATaskFileCutToItsHeaderIsSynthesisedAgain) {
    for (const bool async_mode : {false, true}) {
        SCOPED_TRACE(async_mode ? "queued" : "direct");
        RunKit kit;
        const auto id = kit.seed_batch(sentences(3));
        ASSERT_TRUE(run(kit, id, async_mode));
        ASSERT_EQ(kit.batch_row(id).status, "done");

        const fs::path second = task_wav_path(kit.output_dir(), id, 2);
        write_file(second, read_file(second).substr(0, 44));
        ASSERT_TRUE(run(kit, id, async_mode));

        EXPECT_EQ(requests_for(kit, "<第2句>", async_mode), 2);
        EXPECT_EQ(requests_for(kit, "<第1句>", async_mode), 1);
        const auto merged = kit.batch_row(id).merged_path;
        ASSERT_TRUE(merged);
        EXPECT_EQ(text_of_wav(read_file(*merged)), all_texts(3));
        EXPECT_EQ(kit.sink->named("tts-done").back()["failed"], 0);
        EXPECT_EQ(kit.task_rows(id)[1].status, "done");
        // the cut file was set aside, not thrown away
        int backups = 0;
        for (const auto& entry : fs::directory_iterator(second.parent_path())) {
            backups += entry.path().filename().string().starts_with("0002.wav.bak-") ? 1 : 0;
        }
        EXPECT_EQ(backups, 1);
    }
}

// Passes every event on to the kit's recorder, and runs `on_done` on the
// run's own thread after each task's "done" event, between two tasks.
class DoneWatch final : public EventSink {
public:
    DoneWatch(std::shared_ptr<RecordingSink> next, std::function<void(int done)> on_done)
        : next_(std::move(next)), on_done_(std::move(on_done)) {}
    void send(PageEvent event, std::string payload_json) noexcept override {
        const bool done =
            event == PageEvent::tts_progress && nlohmann::json::parse(payload_json)["status"] == "done";
        next_->send(event, std::move(payload_json));
        if (done) on_done_(++done_);
    }

private:
    std::shared_ptr<RecordingSink> next_;
    std::function<void(int)> on_done_;
    int done_ = 0;
};

int requests(RunKit& kit, bool async_mode) { return kit.tasks.count(async_mode ? "submit" : "sync"); }

// The batch folder is deleted while a run goes on (a user tidying up, a sync
// tool): the tasks whose audio went are made again in the same run. When
// that happens again during the second round, the run cannot make up for it:
// those tasks fail naming their file, and the batch is not "done".
TEST(RunOnDisk, ABatchFolderDeletedDuringTheRunIsNeverDoneWithoutItsMergedFile) {
    struct Case {
        const char* name;
        bool async_mode;
        std::vector<int> delete_after;  // after these "done" events (1-based)
    };
    const std::vector<Case> cases = {
        {"direct, once", false, {3}},
        {"queued, once", true, {3}},
        {"direct, again during the second round", false, {3, 7}},
        {"queued, again during the second round", true, {3, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunKit kit;
        LogCapture log;
        const auto id = kit.seed_batch(sentences(6));
        const fs::path folder = kit.output_dir() / id;
        kit.app.events = std::make_shared<DoneWatch>(kit.sink, [&](int done) {
            if (std::find(c.delete_after.begin(), c.delete_after.end(), done) == c.delete_after.end()) return;
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        });
        ASSERT_TRUE(run(kit, id, c.async_mode));

        const auto batch = kit.batch_row(id);
        const auto done = kit.sink->named("tts-done");
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(log.count_containing("的音频在运行中丢失，重新生成"), 1);
        EXPECT_EQ(requests(kit, c.async_mode), 9);
        const auto progress = kit.sink->named("tts-progress");
        EXPECT_EQ(std::count_if(progress.begin(), progress.end(),
                                [](const nlohmann::json& e) { return e["message"] == std::string(kAudioGoneAgainText); }),
                  3);
        if (c.delete_after.size() == 1) {
            EXPECT_EQ(batch.status, "done");
            ASSERT_TRUE(batch.merged_path);
            EXPECT_EQ(text_of_wav(read_file(*batch.merged_path)), all_texts(6));
            EXPECT_EQ(done[0]["processed"], 6);
            EXPECT_EQ(done[0]["failed"], 0);
            continue;
        }
        EXPECT_EQ(batch.status, "failed");
        EXPECT_FALSE(done[0]["mergedPath"].is_string());
        EXPECT_EQ(done[0]["failed"], 4);
        EXPECT_EQ(done[0]["processed"], 2);
        int gone = 0;
        for (const auto& row : kit.task_rows(id)) {
            if (row.status != "failed") continue;
            ++gone;
            EXPECT_EQ(row.message, "任务音频已丢失：" + task_wav_path(kit.output_dir(), id, row.seq).string());
        }
        EXPECT_EQ(gone, 4);
    }
}

}  // namespace
}  // namespace tavro::test
