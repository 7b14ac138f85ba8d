// A disk that fills up while task audio is written: the task whose audio
// does not fit fails with "写入音频失败 …", audio already written stays whole,
// no partial file is left behind, and once there is room again the run
// resumes with only the unfinished tasks. (A queued run submits a failed task
// again within the run until it is paused; the test pauses it once the
// failed task goes back to the service.)
//
// The output folder is a small tmpfs; mounting one needs root (as in CI),
// otherwise the test is skipped.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "dubbing/async_run.hpp"
#include "dubbing/direct_run.hpp"
#include "dubbing/task_audio.hpp"
#include "dubbing_run_kit.hpp"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

// A tmpfs of a given size mounted over an existing folder while it lives.
class SmallTmpfs {
public:
    SmallTmpfs(fs::path where, std::size_t bytes) : where_(std::move(where)) {
        const std::string options = fmt::format("size={}", bytes);
        if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            error_ = std::strerror(errno);
        }
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    bool resize(std::size_t bytes) {
        const std::string options = fmt::format("size={}", bytes);
        return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    }

private:
    fs::path where_;
    bool mounted_ = false;
    std::string error_;
};

// Each task's audio is a WAV of about 40 KB (the fake service's WAV holds one
// 16-bit sample per byte of text); the tmpfs holds two of them.
constexpr std::size_t kTextBytes = 20000;
constexpr std::size_t kDiskBytes = 96 * 1024;

TEST(FullDisk, AudioThatDoesNotFitFailsItsTaskAndTheRunResumesOnceThereIsRoom) {
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued run" : "direct run");
        RunKit kit;
        SmallTmpfs disk(kit.output_dir(), kDiskBytes);
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();

        std::vector<SeedTask> seeds;
        std::vector<std::string> texts;
        for (char c : {'a', 'b', 'c', 'd'}) {
            SeedTask seed;
            seed.text = std::string(kTextBytes, c);
            texts.push_back(seed.text);
            seeds.push_back(seed);
        }
        const auto id = kit.seed_batch(seeds);
        const auto run = [&] {
            return queued ? run_batch_async(kit.params(id, true, 1), kit.seams)
                          : run_batch_direct(kit.params(id, false), kit.seams);
        };

        HandlerScope hook;
        if (queued) {
            hook = kit.tasks.set_hook([&](const FakeTtsRequest& r) {
                if (r.kind == "submit" && r.text == texts[2] && kit.tasks.submissions_of(texts[2]) >= 1)
                    kit.state().cancel_requested->store(true);
            });
        }

        ASSERT_TRUE(run());
        auto rows = kit.task_rows(id);
        ASSERT_EQ(rows.size(), 4u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(rows[i].status, "done");
            EXPECT_TRUE(read_file(*rows[i].audio_path) == speech_wav(texts[i])) << "written audio stays whole";
        }
        const std::string third = task_wav_path(kit.output_dir(), id, 3).string();
        EXPECT_EQ(rows[2].status, "failed");
        EXPECT_EQ(rows[2].message, "写入音频失败 " + third);
        const auto failures = kit.sink->named("tts-progress");
        EXPECT_TRUE(std::any_of(failures.begin(), failures.end(), [&](const nlohmann::json& e) {
            return e["status"] == "failed" && e["message"] == "写入音频失败 " + third;
        }));
        // the direct run goes on to the last task; the paused queued run never submitted it
        EXPECT_EQ(rows[3].status, queued ? "pending" : "failed");
        // no temporary or partial file is left on the full disk
        EXPECT_EQ(names_in(kit.output_dir() / id), (std::vector<std::string>{"0001.wav", "0002.wav"}));
        const auto ended = kit.sink->named("tts-done");
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0]["processed"], 2);
        EXPECT_EQ(ended[0]["cancelled"], queued);
        EXPECT_TRUE(ended[0]["mergedPath"].is_null());

        hook.end();
        kit.state().cancel_requested->store(false);
        ASSERT_TRUE(disk.resize(1024 * 1024));
        ASSERT_TRUE(run());
        rows = kit.task_rows(id);
        for (const auto& row : rows) EXPECT_EQ(row.status, "done") << row.seq;
        const auto batch = kit.batch_row(id);
        EXPECT_EQ(batch.status, "done");
        ASSERT_TRUE(batch.merged_path);
        EXPECT_EQ(text_of_wav(read_file(*batch.merged_path)), texts[0] + texts[1] + texts[2] + texts[3]);
        // the tasks done before the disk filled up were not synthesised again
        const auto requested = queued ? kit.tasks.submitted_texts() : kit.tasks.synced_texts();
        for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(std::count(requested.begin(), requested.end(), texts[i]), 1) << i;
    }
}

}  // namespace
}  // namespace tavro::test
