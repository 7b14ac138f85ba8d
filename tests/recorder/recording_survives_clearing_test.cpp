// Clearing the batches while a recording runs must leave its file alone: the
// capture thread keeps writing to it, and an unlinked file would be lost.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/startup.hpp"
#include "dubbing/clear_batches.hpp"
#include "recorder/recorder.hpp"
#include "recorder/recorder_commands.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Runs a full core in a temp dir, swapping in a recorder whose worker writes "RIFF" and idles
// until stopped. clear_batches must remove a leftover batch file but leave the running recording's
// file, whose content and path the stop then returns unchanged.
TEST(RecordingSurvivesClearing, TheFileOfARunningRecordingIsKept) {
    test::TempDir dir;
    auto started = start_core_in(dir.path());
    ASSERT_TRUE(started) << started.error();
    AppHandle app = *started;
    CaptureWorkers workers;
    workers.record = [](const CaptureTarget&, const fs::path& file, CaptureShared& shared, LevelMeter&,
                        const OpenedSignal& opened) {
        test::write_file(file, "RIFF");
        opened();
        while (!shared.stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Status{};
    };
    // Replaced before any command runs, so clone_start_record uses this fake worker.
    app.state->recorder = std::make_shared<Recorder>(workers);

    const auto path = clone_start_record(app, {.device_id = "mic", .device_name = "Mic", .device_kind = "input"});
    ASSERT_TRUE(path) << path.error();
    // A file that clear_batches should delete, proving the clearing actually ran in the output
    // folder.
    test::write_file(app.state->output_dir / "batch_leftover.wav", "x");
    ASSERT_TRUE(clear_batches(app));
    EXPECT_FALSE(fs::exists(app.state->output_dir / "batch_leftover.wav"));
    EXPECT_TRUE(fs::exists(*path));
    const auto stopped = clone_stop_record(app);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, *path);
    // The content is still what the worker wrote, so the file was neither truncated nor recreated.
    EXPECT_EQ(test::read_file(*path), "RIFF");
}

}  // namespace
}  // namespace tavro
