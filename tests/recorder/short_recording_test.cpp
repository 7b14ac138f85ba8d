// A recording under 2 s is never used by the page: stopping it deletes the
// file instead of leaving it in clone_recordings.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/startup.hpp"
#include "recorder/recorder.hpp"
#include "recorder/recorder_commands.hpp"
#include "recorder/wav_writer.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// A recorder whose capture writes `seconds` of silence at 48 kHz stereo.
std::shared_ptr<Recorder> recorder_writing(double seconds) {
    // Writes all the silence before opened(), so the file's length is fixed by `seconds` however
    // soon the stop comes; the worker then idles until stopped and finishes the WAV.
    CaptureWorkers workers;
    workers.record = [seconds](const CaptureTarget&, const fs::path& file, CaptureShared& shared, LevelMeter&,
                               const OpenedSignal& opened) -> Status {
        auto wav = WavWriter::create(file, 2, 48000);
        if (!wav) return std::unexpected(wav.error());
        // Frames are seconds × 48000, truncated, times 2 channels: 1.99 s gives 95520 frames,
        // 191040 samples.
        const std::vector<std::int16_t> silence(static_cast<std::size_t>(seconds * 48000) * 2, 0);
        if (auto written = wav->write(silence); !written) return written;
        opened();
        while (!shared.stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return wav->finish();
    };
    return std::make_shared<Recorder>(workers);
}

// The cases sit on both sides of the 2 s limit: 1.99 s is deleted and refused, while exactly 2.0 s
// is kept.
TEST(ShortRecording, UnderTwoSecondsIsDeletedAndRefused) {
    struct Case {
        double seconds;
        bool kept;
    };
    for (const Case c : {Case{0.5, false}, Case{1.99, false}, Case{2.0, true}, Case{3.2, true}}) {
        test::TempDir dir;
        // A fresh core and temp dir per case, so files from one case cannot affect the next.
        auto started = start_core_in(dir.path());
        ASSERT_TRUE(started) << started.error();
        AppHandle app = *started;
        app.state->recorder = recorder_writing(c.seconds);

        const auto path =
            clone_start_record(app, {.device_id = "mic", .device_name = "输入|Mic", .device_kind = "input"});
        ASSERT_TRUE(path) << path.error();
        const auto stopped = clone_stop_record(app);
        if (c.kept) {
            ASSERT_TRUE(stopped) << c.seconds;
            EXPECT_EQ(*stopped, *path);
            // The kept file's duration must match what the worker wrote to within a millisecond.
            EXPECT_NEAR(wav_duration_seconds(*path).value_or(-1), c.seconds, 0.001);
        } else {
            ASSERT_FALSE(stopped) << c.seconds;
            EXPECT_EQ(stopped.error(), "录音太短，请至少录 2 秒");
            EXPECT_FALSE(fs::exists(*path)) << c.seconds;
        }
    }
}

}  // namespace
}  // namespace tavro
