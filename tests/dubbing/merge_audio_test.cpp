// The end of a run: the final status decision, the merge with a recording
// fake FFmpeg and with Debian's FFmpeg, and the merge failures.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "core/process.hpp"
#include "dubbing/merge_audio.hpp"
#include "dubbing_run_kit.hpp"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

// A 32-character id that every MergeKit seeds; task files and merged.wav live in a folder of this
// name under the output directory.
const std::string kBatch = "0123456789abcdef0123456789abcdef";

// Each kit seeds the batch, then sets merged_path to 'old.wav'. A test can then tell whether a
// merge left the column untouched, cleared it to null, or replaced it with the new path.
struct MergeKit : RunKit {
    MergeKit() {
        seed_batch({}, kBatch);
        // The guard only lives for the constructor, so later locks taken by the merge or by
        // batch_row do not block on it.
        auto db = state().db->lock();
        (void)(*db)->exec("UPDATE batches SET merged_path = 'old.wav'");
    }
    // Task files with these seqs in the batch folder of `output`.
    std::vector<TaskAudio> files(const fs::path& output, std::vector<std::int64_t> seqs) {
        // The batch folder must exist before write_file can put parts into it.
        fs::create_directories(output / kBatch);
        std::vector<TaskAudio> out;
        for (const auto seq : seqs) {
            // Names are zero-padded to four digits, so seq 3 becomes "0003.wav". Each file carries
            // the text "<3>", which lets text_of_wav check the order of a real merge.
            const fs::path path = output / kBatch / fmt::format("{:04}.wav", seq);
            write_file(path, speech_wav(fmt::format("<{}>", seq)));
            // The result keeps the order of `seqs`, so a test can hand the merge unsorted parts
            // such as {3, 1, 2}.
            out.push_back({seq, path});
        }
        return out;
    }
    // The output folder defaults to the kit's own output_dir. The counts and the cancelled flag
    // pass straight into the merge request unchanged.
    Status merge(const fs::path& ffmpeg, std::uint64_t total, std::uint64_t done, std::uint64_t failed, bool cancelled,
                 std::vector<TaskAudio> ready, std::optional<fs::path> output = std::nullopt) {
        return merge_batch_audio(app, state().db, ffmpeg, output.value_or(output_dir()),
                                 {.batch_id = kBatch, .total = total, .done = done, .failed = failed,
                                  .cancelled = cancelled, .ready = std::move(ready)});
    }
};

TEST(MergeBatchAudio, DecidesTheFinalStatus) {
    struct Case {
        const char* name;
        std::uint64_t total, done, failed;
        bool cancelled;
        int ready;
        std::string status;
        std::optional<std::string> merged_path;  // "old.wav" when untouched
        std::string done_event;
    };
    // No case here may reach a merge: failures, fewer ready files than done tasks, zero tasks, or
    // unfinished tasks. Even with cancelled false, "nothing to do" and "unfinished" end as
    // cancelled, while the event echoes the flag as given.
    const std::vector<Case> cases = {
        {"failures, paused", 5, 3, 2, true, 3, "cancelled", "old.wav",
         R"({"processed":3,"failed":2,"total":5,"cancelled":true,"mergedPath":null})"},
        {"failures", 5, 3, 2, false, 3, "failed", "old.wav",
         R"({"processed":3,"failed":2,"total":5,"cancelled":false,"mergedPath":null})"},
        // every task done but no merged file is not a done batch
        {"a file missing", 3, 3, 0, false, 2, "failed", "old.wav",
         R"({"processed":3,"failed":0,"total":3,"cancelled":false,"mergedPath":null})"},
        {"a file missing, paused", 3, 3, 0, true, 2, "cancelled", "old.wav",
         R"({"processed":3,"failed":0,"total":3,"cancelled":true,"mergedPath":null})"},
        {"nothing to do", 0, 0, 0, false, 0, "cancelled", "old.wav",
         R"({"processed":0,"failed":0,"total":0,"cancelled":false,"mergedPath":null})"},
        {"unfinished", 3, 1, 0, false, 1, "cancelled", "old.wav",
         R"({"processed":1,"failed":0,"total":3,"cancelled":false,"mergedPath":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeKit kit;
        auto ready = kit.files(kit.output_dir(), {1, 2, 3});
        // Dropping trailing files makes the ready list shorter than `done`. With ready = 2, only
        // seqs 1 and 2 remain.
        ready.resize(c.ready);
        // The nonexistent FFmpeg path shows that none of these cases starts a process, yet the
        // call still reports success.
        ASSERT_TRUE(kit.merge("/nonexistent/ffmpeg", c.total, c.done, c.failed, c.cancelled, ready));
        EXPECT_EQ(kit.batch_row(kBatch).status, c.status);
        EXPECT_EQ(kit.batch_row(kBatch).merged_path, c.merged_path);
        // Exactly one event, the done payload, is sent, with a null mergedPath.
        EXPECT_EQ(kit.sink->raw(), std::vector<std::string>{c.done_event});
        EXPECT_FALSE(fs::exists(kit.output_dir() / kBatch / "merged.wav"));
    }
}

TEST(MergeBatchAudio, RunsFfmpegWithTheFixedArgumentsAndAQuotedList) {
    MergeKit kit;
    // A folder whose name needs quoting in the list.
    const fs::path output = kit.dir / "it's out";
    const fs::path record = kit.dir / "record.txt";
    // The fake records each argument on its own line, a "---" separator, and the contents of the
    // tenth argument (the list file after -i). It then hands off to the real FFmpeg so the merge
    // completes. `${{10}}` is fmt's escape for `${10}`.
    const fs::path ffmpeg = write_script(kit.dir / "ffmpeg",
                                   fmt::format("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '{0}'; done\n"
                                               "echo --- >> '{0}'\ncat \"${{10}}\" >> '{0}'\n"
                                               "exec /usr/bin/ffmpeg \"$@\"\n",
                                               record.string()));
    // Parts are given as 3, 1, 2, but the expected list reads 1, 2, 3, so the list is ordered by
    // seq.
    auto ready = kit.files(output, {3, 1, 2});
    // The cancelled flag is true, yet every task is done and merged. The expected status is done
    // and the event reports cancelled as false.
    ASSERT_TRUE(kit.merge(ffmpeg, 3, 3, 0, true, ready, output));

    // Both the arguments and the list lines are expected to use the canonical folder path.
    const fs::path folder = fs::canonical(output / kBatch);
    const std::string quoted = fmt::format("{}", folder.string());
    std::string escaped;
    // Each single quote becomes '\'' inside the quoted list entry, so "it's out" appears as
    // it'\''s out. The arguments themselves stay unescaped.
    for (const char c : quoted) escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string expected = fmt::format(
        "-hide_banner\n-loglevel\nerror\n-y\n-f\nconcat\n-safe\n0\n-i\n{0}/concat.txt\n-c\ncopy\n{0}/merged.wav\n---\n"
        "file '{1}/0001.wav'\nfile '{1}/0002.wav'\nfile '{1}/0003.wav'\n",
        folder.string(), escaped);
    EXPECT_EQ(read_file(record), expected);
    // After a successful merge the list file is removed.
    EXPECT_FALSE(fs::exists(output / kBatch / "concat.txt"));
    const std::string merged = (output / kBatch / "merged.wav").string();
    EXPECT_EQ(kit.batch_row(kBatch).merged_path, merged);
    EXPECT_EQ(kit.batch_row(kBatch).status, "done");
    // nlohmann's dump gives the JSON-escaped form of the path, as the event carries it.
    EXPECT_EQ(kit.sink->raw(), std::vector<std::string>{fmt::format(
                                   R"({{"processed":3,"failed":0,"total":3,"cancelled":false,"mergedPath":{}}})",
                                   nlohmann::json(merged).dump())});
}

TEST(MergeBatchAudio, FailuresMarkTheBatchFailedAndReportOneFailure) {
    // The expected message shows the error output with its surrounding spaces trimmed and cut to
    // its first 400 characters.
    const std::string long_err = [] {
        std::string s;
        for (int i = 0; i < 1000; ++i) s += "错";
        return s;
    }();
    struct Case {
        const char* name;
        std::string body;  // fake ffmpeg script; empty: not executable
        std::string message;
        // Only the case where FFmpeg cannot start leaves concat.txt behind.
        bool list_stays = false;
    };
    std::string cut;
    for (int i = 0; i < 400; ++i) cut += "错";
    const std::vector<Case> cases = {
        {"exit 1 with long error output", "printf '  " + long_err + "  ' >&2\nexit 1\n", "FFmpeg 合并音频失败：" + cut},
        {"exit 0 without output", "exit 0\n", "FFmpeg 合并音频失败："},
        {"cannot start", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeKit kit;
        fs::path ffmpeg = kit.dir / "ffmpeg";
        // A plain file at the path cannot be executed, so starting FFmpeg fails and the message
        // names that path.
        if (c.body.empty()) write_file(ffmpeg, "not a program");
        else ffmpeg = write_script(kit.dir / "ffmpeg", c.body);
        const std::string message = c.body.empty() ? "启动 FFmpeg 失败 " + ffmpeg.string() : c.message;
        ASSERT_TRUE(kit.merge(ffmpeg, 2, 2, 0, false, kit.files(kit.output_dir(), {1, 2})));
        EXPECT_EQ(kit.batch_row(kBatch).status, "failed");
        EXPECT_EQ(kit.batch_row(kBatch).merged_path, std::nullopt);
        const auto raw = kit.sink->raw();
        // A failed merge sends one progress event for task 0, then the done event. The done event
        // counts the merge as one failure on top of the zero passed in.
        ASSERT_EQ(raw.size(), 2u);
        // The progress event uses currentIndex equal to total and an overallProgress of 100.0. Its
        // message is the failure text prefixed once more.
        EXPECT_EQ(raw[0], fmt::format(R"({{"taskId":0,"status":"failed","overallProgress":100.0,"currentIndex":2,)"
                                      R"("total":2,"message":{},"audioPath":null,"mergedPath":null,"taskProgress":null}})",
                                      nlohmann::json("合并失败：" + message).dump()));
        EXPECT_EQ(raw[1], R"({"processed":2,"failed":1,"total":2,"cancelled":false,"mergedPath":null})");
        EXPECT_EQ(fs::exists(kit.output_dir() / kBatch / "concat.txt"), c.list_stays);
    }
}

// The folder name mixes CJK characters, an apostrophe and a backslash. Parts are given as 2, 3, 1,
// and the merged text "<1><2><3>" proves both the quoting and the seq order.
TEST(MergeBatchAudio, RealFfmpegJoinsFilesInAFolderThatNeedsQuoting) {
    MergeKit kit;
    const fs::path output = kit.dir / "配音 it's a \\ folder";
    ASSERT_TRUE(kit.merge("/usr/bin/ffmpeg", 3, 3, 0, false, kit.files(output, {2, 3, 1}), output));
    const fs::path merged = output / kBatch / "merged.wav";
    EXPECT_EQ(text_of_wav(read_file(merged)), "<1><2><3>");
    EXPECT_EQ(kit.batch_row(kBatch).status, "done");
    EXPECT_EQ(kit.batch_row(kBatch).merged_path, merged.string());
}

// FFmpeg's concat stops at a file it cannot open and still exits 0; a merged
// file shorter than its parts is a failed merge, not a done batch.
TEST(MergeBatchAudio, AMergedFileShorterThanItsPartsFailsTheMerge) {
    MergeKit kit;
    // The loop leaves the last argument, the output path, in $last. Only 0001.wav is copied there
    // and the script exits 0, so the result is as long as a single part.
    const fs::path ffmpeg = write_script(kit.dir / "ffmpeg", "for last; do :; done\ncp \"$(dirname \"$last\")/0001.wav\" \"$last\"\n");
    ASSERT_TRUE(kit.merge(ffmpeg, 3, 3, 0, false, kit.files(kit.output_dir(), {1, 2, 3})));
    EXPECT_EQ(kit.batch_row(kBatch).status, "failed");
    EXPECT_EQ(kit.batch_row(kBatch).merged_path, std::nullopt);
    EXPECT_FALSE(fs::exists(kit.output_dir() / kBatch / "merged.wav"));
    const auto progress = kit.sink->named("tts-progress");
    ASSERT_EQ(progress.size(), 1u);
    // three samples of 16 kHz against nine
    EXPECT_EQ(progress[0]["message"], "合并失败：合并后的音频长 0.000 秒，各任务音频共 0.001 秒，合并不完整");
    // The too-short merge also counts as one failed task in the done event.
    EXPECT_EQ(kit.sink->named("tts-done").at(0)["failed"], 1);
}

// The window closes while the merge checks the task files: the exit kills
// that FFmpeg. A killed check is not unreadable audio: no task is failed, the
// batch stays as it was for the next run to merge, and no merge starts.
TEST(MergeBatchAudio, AClosingProgramStartsNoMergeAndFailsNoTask) {
    MergeKit kit;
    const fs::path started = kit.dir / "ffmpeg-started";
    // The fake marks that it started, then sleeps, so the merge's check of the task files hangs
    // until something kills it.
    const fs::path ffmpeg = write_script(kit.dir / "ffmpeg", fmt::format("touch '{}'\nexec sleep 600\n", started.string()));
    // Once FFmpeg has started, the closer sets the closing flag and ends the child process groups.
    // The jthread joins when the test ends.
    std::jthread closer([&] {
        if (!eventually([&] { return fs::exists(started); })) return;
        kit.state().closing->store(true);
        end_child_process_groups();
    });
    // The row is captured before the merge so the status can be compared unchanged afterwards.
    const BatchItem before = kit.batch_row(kBatch);
    // The interrupted merge still returns success.
    ASSERT_TRUE(kit.merge(ffmpeg, 3, 3, 0, true, kit.files(kit.output_dir(), {1, 2, 3})));
    EXPECT_EQ(kit.batch_row(kBatch).status, before.status);
    EXPECT_EQ(kit.batch_row(kBatch).merged_path, "old.wav");
    EXPECT_FALSE(fs::exists(kit.output_dir() / kBatch / "merged.wav"));
    EXPECT_TRUE(kit.sink->named("tts-progress").empty());  // no task rejected
    EXPECT_TRUE(kit.sink->named("tts-done").empty());

    // closing already: nothing runs at all
    fs::remove(started);
    // The closing flag is still set, so this call must not start FFmpeg at all; the marker file
    // stays absent.
    ASSERT_TRUE(kit.merge(ffmpeg, 3, 3, 0, true, kit.files(kit.output_dir(), {1, 2, 3})));
    EXPECT_FALSE(fs::exists(started));
    EXPECT_TRUE(kit.sink->named("tts-done").empty());
}

// A task file replaced by a WAV of another rate: the merge fails naming the
// file it could not join, and says so in the log.
TEST(MergeBatchAudio, APartOfAnotherRateFailsTheMergeNamingItsFile) {
    MergeKit kit;
    // Captures log output so the test can check that the rejected file is named there.
    LogCapture log;
    auto ready = kit.files(kit.output_dir(), {1, 2, 3});
    // The second part becomes a four-sample, 24 kHz mono WAV. The message below shows the first
    // part at 16 kHz, so the two cannot be joined.
    write_file(ready[1].path, pcm16_wav({1, 2, 3, 4}, 24000, 1));
    ASSERT_TRUE(kit.merge("/usr/bin/ffmpeg", 3, 3, 0, false, ready));
    EXPECT_EQ(kit.batch_row(kBatch).status, "failed");
    EXPECT_FALSE(fs::exists(kit.output_dir() / kBatch / "merged.wav"));
    const std::string message =
        fmt::format("合并失败：无法合并任务音频 {}：24000 Hz 1 声道，与 {} 的 16000 Hz 1 声道不同", ready[1].path.string(),
                    ready[0].path.string());
    EXPECT_EQ(kit.sink->named("tts-progress").at(0)["message"], message);
    EXPECT_TRUE(log.logged(ready[1].path.string()));
}

TEST(MergeBatchAudio, OneFileIsCopiedWithoutFfmpeg) {
    MergeKit kit;
    const auto ready = kit.files(kit.output_dir(), {1});
    write_file(kit.output_dir() / kBatch / "merged.wav", "an older merge");
    // A single part is copied over the older merged.wav. The nonexistent FFmpeg path shows no
    // process is involved, and no list file is written.
    ASSERT_TRUE(kit.merge("/nonexistent/ffmpeg", 1, 1, 0, false, ready));
    EXPECT_EQ(read_file(kit.output_dir() / kBatch / "merged.wav"), read_file(ready[0].path));
    EXPECT_FALSE(fs::exists(kit.output_dir() / kBatch / "concat.txt"));
    EXPECT_EQ(kit.batch_row(kBatch).status, "done");
}

TEST(MergeBatchAudio, APathWithALineBreakIsRefused) {
    MergeKit kit;
    auto ready = kit.files(kit.output_dir(), {1});
    // A newline cannot be written into a line-based concat list, so this name must be refused.
    const fs::path odd = kit.output_dir() / kBatch / "0002\n.wav";
    write_file(odd, speech_wav("x"));
    ready.push_back({2, odd});
    // concat_list_text reports the error itself, naming the offending path.
    const auto list = concat_list_text(ready);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "音频路径含有换行符，无法写入合并列表 " + odd.string());
    // Through the merge, the same refusal returns success but marks the batch failed.
    ASSERT_TRUE(kit.merge("/usr/bin/ffmpeg", 2, 2, 0, false, ready));
    EXPECT_EQ(kit.batch_row(kBatch).status, "failed");
}

// In both blocks the final batch update cannot be written. The merge then returns that error and
// sends no event at all.
TEST(MergeBatchAudio, AFailedFinalUpdateSendsNoDoneEvent) {
    {
        MergeKit kit;
        {
            auto db = kit.state().db->lock();
            // The trigger aborts every update of batches with the given message.
            ASSERT_TRUE((*db)->exec("CREATE TRIGGER no_update BEFORE UPDATE ON batches "
                                    "BEGIN SELECT RAISE(ABORT, 'batches are read-only'); END"));
        }
        // With zero tasks no merge runs, so the first failing step is the final status update.
        const auto result = kit.merge("/nonexistent/ffmpeg", 0, 0, 0, false, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "batches are read-only");
        EXPECT_TRUE(kit.sink->raw().empty());
    }
    {
        MergeKit kit;
        const auto ready = kit.files(kit.output_dir(), {1});
        // Poisoning the mutex makes every later lock fail.
        poison(kit.state().db);
        const auto result = kit.merge("/nonexistent/ffmpeg", 1, 1, 0, false, ready);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "数据库锁定失败");
        EXPECT_TRUE(kit.sink->raw().empty());
    }
}

}  // namespace
}  // namespace tavro::test
