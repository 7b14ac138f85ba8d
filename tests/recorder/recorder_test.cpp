// The recorder's state machine, driven by fake capture threads.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/records_json.hpp"
#include "recorder/recorder.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// How a fake thread behaves once started.
enum class Fake {
    // Stays in the loop below until the recorder sets shared.stop, so this is the ordinary worker
    // that the tests start, meter and stop.
    runs,            // opens, feeds the meter and adds frames until stopped
    fails_at_20ms,   // an error 20 ms in, before it opened
    // Returns success without calling opened(), so the start sees the worker end before it ever
    // opened.
    succeeds_at_once,
    // Throws before opening, which covers the start path for a worker that throws instead of
    // returning an error.
    throws,
    dies_when_told,  // opens and runs until the test says, then fails by itself
    stream_ends_when_told,  // likewise, as a stream that ended: the file is finished
    // Opens and runs like runs, then throws once told, so the recorder must handle an exception
    // after registration.
    crashes_when_told,
};

// The error that the failing fakes return; tests compare both the returned error and the status
// message against this exact text.
constexpr const char* kFakeError = "No such entity (5)";
// The error that the fakes dying after they opened return; it differs from kFakeError, so a test
// can tell a late failure from an early one.
constexpr const char* kLateError = "Entity killed (12)";

// `told` ends the *_when_told fakes: the test says when, after the start
// has registered them (by time, a busy machine could end them before that).
Status run_fake(Fake how, CaptureShared& shared, LevelMeter& meter, const OpenedSignal& opened,
                const fs::path* file, const std::atomic<bool>& told) {
    // The first three behaviours end here, before any file is written or opened() is called, so
    // they exercise only the start's failure paths; every other behaviour falls through.
    switch (how) {
        case Fake::fails_at_20ms:
            std::this_thread::sleep_for(20ms);
            return fail(kFakeError);
        case Fake::succeeds_at_once: return {};
        case Fake::throws: throw std::runtime_error("boom");
        default: break;
    }
    // Only recording workers get a file (monitors pass nullptr). The file is written before
    // opened(), so it already exists when the start returns.
    if (file) test::write_file(*file, "RIFF");
    opened();
    // Each pass adds 480 frames and a nonzero meter reading, which is why tests can expect peak_l
    // > 0 and elapsed_secs > 0 shortly after a start.
    while (!shared.stop.load()) {
        meter.update(0.5f, 0.25f);
        shared.frame_count.fetch_add(480);
        std::this_thread::sleep_for(10ms);
        // told is only checked inside the loop, so every *_when_told fake has opened and counted
        // at least one batch of frames before it ends.
        if (told.load()) {
            if (how == Fake::dies_when_told) return fail(kLateError);
            if (how == Fake::stream_ends_when_told) {
                // Setting file_kept before returning the error marks the file as finished; the
                // stream-ended test then expects stop_recording to answer the path despite the
                // error.
                shared.file_kept.store(true);
                return fail(kLateError);
            }
            if (how == Fake::crashes_when_told) throw std::runtime_error("late boom");
        }
    }
    return {};
}

// Fakes chosen per device id, so one recorder can meet several behaviours.
struct FakeWorkers {
    // Ids not listed here get Fake::runs, see behaviour().
    std::map<std::string, Fake> by_id;
    // Counts real monitor thread starts, so tests can tell a reused monitor (count unchanged) from
    // a restarted one.
    std::atomic<int> monitors_started{0};
    // Counts real recording thread starts, as monitors_started does for monitors.
    std::atomic<int> records_started{0};
    // Shared by every worker this object hands out, so a test must reset it to false before
    // starting a fresh *_when_told worker.
    std::atomic<bool> end_now{false};  // ends the *_when_told fakes

    Fake behaviour(const std::string& id) const {
        const auto it = by_id.find(id);
        return it == by_id.end() ? Fake::runs : it->second;
    }
    // The record worker comes first and the monitor worker second. Both lambdas capture this, so
    // the FakeWorkers must outlive any Recorder built from them.
    CaptureWorkers workers() {
        return {[this](const CaptureTarget& t, const fs::path& file, CaptureShared& shared, LevelMeter& meter,
                       const OpenedSignal& opened) {
                    ++records_started;
                    return run_fake(behaviour(t.device_id), shared, meter, opened, &file, end_now);
                },
                [this](const CaptureTarget& t, CaptureShared& shared, LevelMeter& meter, const OpenedSignal& opened) {
                    ++monitors_started;
                    return run_fake(behaviour(t.device_id), shared, meter, opened, nullptr, end_now);
                }};
    }
};

class RecorderTest : public ::testing::Test {
protected:
    // Device name is "Mic " plus the id and kind is "input"; the file is
    // clone_recordings/<name>.wav under the temp dir, e.g. request("mic") gives rec_1.wav.
    RecordingRequest request(const std::string& id, const std::string& name = "rec_1") {
        return {id, "Mic " + id, "input", name, dir / "clone_recordings" / (name + ".wav")};
    }
    // A missing clone_recordings folder counts as no WAV left.
    bool wav_left() const {
        if (!fs::exists(dir / "clone_recordings")) return false;
        for (const auto& entry : fs::directory_iterator(dir / "clone_recordings"))
            if (entry.path().extension() == ".wav") return true;
        return false;
    }

    TempDir dir;
    FakeWorkers fakes;
    // Declared after dir and fakes, so it is built after them and destroyed before them, while the
    // fakes its workers point at still exist.
    Recorder recorder{fakes.workers()};
};

// Pins the exact JSON of a fresh recorder, including field order, nulls and zero meter values.
TEST_F(RecorderTest, StatusAfterStartUp) {
    EXPECT_EQ(to_json(recorder.status()),
              R"({"state":"idle","deviceId":null,"deviceName":null,"deviceKind":null,"recordingId":null,)"
              R"("filePath":null,"elapsedSecs":0.0,"message":"","peakL":0.0,"peakR":0.0,"holdL":0.0,"holdR":0.0,)"
              R"("monitoring":false})");
}

// Same device and kind reuses the running monitor (count stays 1); changing the kind, then the
// device, each start a new one (counts 2 and 3).
TEST_F(RecorderTest, TheSameSourceIsMonitoredOnceAnotherReplacesIt) {
    ASSERT_TRUE(recorder.start_monitor("mic", "input"));
    ASSERT_TRUE(recorder.start_monitor("mic", "input"));
    EXPECT_EQ(fakes.monitors_started.load(), 1);
    EXPECT_TRUE(recorder.status().monitoring);
    ASSERT_TRUE(recorder.start_monitor("mic", "output"));
    ASSERT_TRUE(recorder.start_monitor("spk", "output"));
    EXPECT_EQ(fakes.monitors_started.load(), 3);
    EXPECT_TRUE(recorder.status().monitoring);
    EXPECT_GT(recorder.status().peak_l, 0.0f);
    // Stopping the monitor also clears the meter, so peak_l reads 0 afterwards.
    recorder.stop_monitor();
    const RecorderStatus s = recorder.status();
    EXPECT_FALSE(s.monitoring);
    EXPECT_EQ(s.peak_l, 0.0f);
    // Stopping a monitor that is not running is allowed and has no effect to check.
    recorder.stop_monitor();  // never fails
}

// A monitor that ended by itself must not count as running, or the same start_monitor call would
// be taken for a no-op.
TEST_F(RecorderTest, AMonitorThatDiesLaterCanBeStartedAgain) {
    fakes.by_id = {{"flaky", Fake::dies_when_told}};
    ASSERT_TRUE(recorder.start_monitor("flaky", "input"));
    EXPECT_TRUE(recorder.status().monitoring);
    fakes.end_now = true;
    // The worker ends asynchronously, so the test polls until the status stops reporting a
    // monitor.
    ASSERT_TRUE(test::eventually([&] { return !recorder.status().monitoring; }));
    EXPECT_EQ(recorder.status().message, kLateError);
    // "Refresh devices" asks for the same source: it really starts again.
    fakes.end_now = false;
    ASSERT_TRUE(recorder.start_monitor("flaky", "input"));
    EXPECT_EQ(fakes.monitors_started.load(), 2);
    EXPECT_TRUE(recorder.status().monitoring);
}

TEST_F(RecorderTest, RecordingRunsCountsAndStops) {
    ASSERT_TRUE(recorder.start_monitor("mic", "input"));
    // Starting a recording stops the running monitor; the checks below see monitoring false.
    ASSERT_TRUE(recorder.start_recording(request("mic")));
    RecorderStatus s = recorder.status();
    EXPECT_EQ(s.state, "recording");
    EXPECT_FALSE(s.monitoring);  // the monitor was stopped
    EXPECT_EQ(s.device_id, "mic");
    EXPECT_EQ(s.device_name, "Mic mic");
    EXPECT_EQ(s.device_kind, "input");
    EXPECT_EQ(s.recording_id, "rec_1");
    EXPECT_EQ(s.file_path, (dir / "clone_recordings" / "rec_1.wav").string());
    // Positive because the fake already counted frames by the time the start returned.
    EXPECT_GT(s.elapsed_secs, 0.0);

    // A monitor during a recording changes nothing; stopping it keeps the meter.
    ASSERT_TRUE(recorder.start_monitor("other", "input"));
    recorder.stop_monitor();
    EXPECT_GT(recorder.status().peak_l, 0.0f);
    EXPECT_EQ(recorder.status().state, "recording");

    // A second start fails and the first recording goes on.
    const Status again = recorder.start_recording(request("mic", "rec_2"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "已有录音正在进行");
    EXPECT_EQ(recorder.status().recording_id, "rec_1");

    // A successful stop answers the recording's path, then leaves the recorder idle with an empty
    // message and a zeroed meter.
    const auto path = recorder.stop_recording();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir / "clone_recordings" / "rec_1.wav");
    s = recorder.status();
    EXPECT_EQ(s.state, "idle");
    EXPECT_EQ(s.message, "");
    EXPECT_FALSE(s.monitoring);
    EXPECT_EQ(s.peak_l, 0.0f);
    EXPECT_EQ(fakes.monitors_started.load(), 1);
}

TEST_F(RecorderTest, StopWithoutARecording) {
    // Repeated stops with nothing running all give the same error, with no state changing between
    // them.
    for (int i = 0; i < 2; ++i) {
        const auto stopped = recorder.stop_recording();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().message(), "当前没有进行中的录音");
    }
    ASSERT_TRUE(recorder.start_recording(request("mic")));
    ASSERT_TRUE(recorder.stop_recording());
    // After a completed stop the recording is unregistered, so a further stop fails in the same
    // way.
    EXPECT_EQ(recorder.stop_recording().error().message(), "当前没有进行中的录音");
}

// The cases run in order on one recorder, so each expected message depends on the earlier ones.
// Errors the recorder makes itself (an immediate end, an exception) leave the status message as it
// was, while a worker's own error replaces it; kFakeError from the first "bad" case is still shown
// in the later ones.
TEST_F(RecorderTest, StartFailures) {
    fakes.by_id = {{"bad", Fake::fails_at_20ms}, {"done", Fake::succeeds_at_once}, {"boom", Fake::throws}};
    struct Case {
        bool record;
        const char* id;
        const char* error;
        const char* message;  // what the status then shows
    };
    const Case cases[] = {
        {false, "done", "监听立即结束了", ""},
        {false, "boom", "监听线程异常退出", ""},
        {false, "bad", kFakeError, kFakeError},
        {true, "done", "录音立即结束了", kFakeError},  // the last message stays
        {true, "boom", "录音线程启动失败", kFakeError},
        {true, "bad", kFakeError, kFakeError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Status started = c.record ? recorder.start_recording(request(c.id)) : recorder.start_monitor(c.id, "input");
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message(), c.error);
        const RecorderStatus s = recorder.status();
        EXPECT_EQ(s.message, c.message);
        EXPECT_EQ(s.state, "idle");
        EXPECT_EQ(s.file_path, std::nullopt);
        EXPECT_FALSE(s.monitoring);
    }
    // No failed start may leave a WAV file behind.
    EXPECT_FALSE(wav_left());
}

// The replaced record worker writes the file and then fails without calling opened(). The start
// must fail, report the worker's error and remove the file.
TEST_F(RecorderTest, AnEarlyErrorDeletesTheFile) {
    // The fake that fails at 20 ms writes nothing; this one writes and then fails.
    CaptureWorkers workers = fakes.workers();
    workers.record = [](const CaptureTarget&, const fs::path& file, CaptureShared&, LevelMeter&, const OpenedSignal&) {
        test::write_file(file, "RIFF");
        std::this_thread::sleep_for(20ms);
        return Status(fail(kFakeError));
    };
    Recorder own(workers);
    const Status started = own.start_recording(request("mic"));
    ASSERT_FALSE(started);
    EXPECT_EQ(own.status().message, kFakeError);
    EXPECT_FALSE(wav_left());
}

// elapsed_secs is frame_count divided by the rate read at registration: mic gives 96000/48000 =
// 2.0, slow_open gives 96000/16000 = 6.0. "late" stores 16000 only after registration and still
// expects 2.0, so a rate stored later is not picked up.
TEST_F(RecorderTest, ElapsedSecondsComeFromFramesAndTheRateAtRegistration) {
    std::atomic<bool> registered{false};
    std::atomic<bool> counted{false};
    CaptureWorkers workers = fakes.workers();
    workers.record = [&](const CaptureTarget& t, const fs::path&, CaptureShared& shared, LevelMeter&,
                         const OpenedSignal& opened) {
        if (t.device_id == "slow_open") {
            // Opening takes longer than the start-up wait: the start waits for it.
            std::this_thread::sleep_for(300ms);
            shared.stream_rate = 16000;
            opened();
        } else if (t.device_id == "late") {
            // The rate is stored only after the recording was registered.
            opened();
            while (!registered.load()) std::this_thread::sleep_for(1ms);
            shared.stream_rate = 16000;
        } else {
            shared.stream_rate = 48000;
            opened();
        }
        while (!registered.load()) std::this_thread::sleep_for(1ms);
        shared.frame_count = 96000;
        counted = true;
        while (!shared.stop.load()) std::this_thread::sleep_for(1ms);
        return Status{};
    };
    const std::pair<const char*, double> cases[] = {{"mic", 2.0}, {"slow_open", 6.0}, {"late", 2.0}};
    for (const auto& [id, elapsed] : cases) {
        SCOPED_TRACE(id);
        // A new Recorder for each case. The workers are copied, but the lambda captures registered
        // and counted by reference, so resetting them here reaches the worker.
        Recorder own(workers);
        registered = false;
        counted = false;
        ASSERT_TRUE(own.start_recording(request(id)));
        registered = true;
        ASSERT_TRUE(test::eventually([&] { return counted.load(); }));
        // An exact comparison is fine: 96000 divided by 48000 or 16000 is exactly representable.
        EXPECT_EQ(own.status().elapsed_secs, elapsed);
        ASSERT_TRUE(own.stop_recording());
    }
}

// A recording that fails after registration stays registered but idle and shows the worker's
// error. elapsed_secs stops growing, and stop_recording returns that error while the file stays as
// far as it was written.
TEST_F(RecorderTest, ARecordingThatDiesLaterSaysWhy) {
    fakes.by_id = {{"flaky", Fake::dies_when_told}, {"crashy", Fake::crashes_when_told}};
    ASSERT_TRUE(recorder.start_recording(request("flaky")));
    EXPECT_EQ(recorder.status().message, "");
    fakes.end_now = true;
    ASSERT_TRUE(test::eventually([&] { return !recorder.status().message.empty(); }));
    RecorderStatus s = recorder.status();
    EXPECT_EQ(s.state, "idle");  // ended, still registered
    EXPECT_EQ(s.recording_id, "rec_1");
    EXPECT_EQ(s.message, kLateError);
    // The fake counts no more frames after it failed, so a later read must give the same value;
    // elapsed time comes from frames, not the wall clock.
    const double frozen = s.elapsed_secs;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorder.status().elapsed_secs, frozen);
    const auto stopped = recorder.stop_recording();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), kLateError);
    EXPECT_TRUE(fs::exists(dir / "clone_recordings" / "rec_1.wav"));  // kept as far as written

    // Reset before starting the next fake, as in the monitor test.
    fakes.end_now = false;
    ASSERT_TRUE(recorder.start_recording(request("crashy", "rec_2")));
    fakes.end_now = true;
    // A worker that throws after it opened reports this message instead of an error of its own.
    ASSERT_TRUE(test::eventually([&] { return recorder.status().message == "录音线程异常退出"; }))
        << recorder.status().message;
    EXPECT_EQ(recorder.status().state, "idle");
    EXPECT_EQ(recorder.stop_recording().error().message(), "录音线程异常退出");
}

// The sound server died or the recorded program stopped playing: the worker
// finished the file, so the recording is as good as a stopped one.
TEST_F(RecorderTest, ARecordingWhoseStreamEndedAnswersItsFile) {
    // Unlike dies_when_told, this fake sets file_kept, so the stop answers the file instead of the
    // error and clears the message.
    fakes.by_id = {{"gone", Fake::stream_ends_when_told}};
    ASSERT_TRUE(recorder.start_recording(request("gone")));
    // Waits until frames were counted, so the recording ends with real content counted.
    ASSERT_TRUE(test::eventually([&] { return recorder.status().elapsed_secs > 0.0; }));
    fakes.end_now = true;
    ASSERT_TRUE(test::eventually([&] { return recorder.status().state != "recording"; }));
    const RecorderStatus s = recorder.status();
    EXPECT_EQ(s.state, "idle");
    EXPECT_EQ(s.message, kLateError);
    EXPECT_EQ(s.file_path, (dir / "clone_recordings" / "rec_1.wav").string());
    const auto stopped = recorder.stop_recording();
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(*stopped, dir / "clone_recordings" / "rec_1.wav");
    EXPECT_EQ(recorder.status().message, "");
    EXPECT_EQ(recorder.status().state, "idle");
    // The successful stop unregistered the recording, so a second stop has nothing to stop.
    EXPECT_EQ(recorder.stop_recording().error().message(), "当前没有进行中的录音");
}

// Six threads race start_monitor over three device ids. Afterwards one monitor must be reported,
// and stop_monitor must leave no thread still feeding the meter.
TEST_F(RecorderTest, OverlappingStartsLeaveOneRegisteredMonitor) {
    std::vector<std::thread> starters;
    for (int i = 0; i < 6; ++i)
        starters.emplace_back([this, i] { (void)recorder.start_monitor("dev" + std::to_string(i % 3), "input"); });
    for (auto& t : starters) t.join();
    EXPECT_TRUE(recorder.status().monitoring);
    recorder.stop_monitor();
    // Every monitor thread ever started has been joined: none feeds the meter now.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorder.status().peak_l, 0.0f);
}

// The record worker blocks before opened() until the test has read the status. A status call that
// waited for the start would therefore block until the bound in test::eventually runs out, and
// start_done would already be true.
TEST_F(RecorderTest, TheStatusDoesNotWaitForAStartingRecording) {
    std::atomic<bool> opening{false};
    std::atomic<bool> status_read{false};
    std::atomic<bool> start_done{false};
    CaptureWorkers workers = fakes.workers();
    // Opens only after the status has been read, so a status that waited for
    // the start could only return after the start (the bound only ends a
    // status that does wait, which fails below).
    workers.record = [&](const CaptureTarget&, const fs::path&, CaptureShared& shared, LevelMeter&,
                         const OpenedSignal& opened) {
        opening = true;
        (void)test::eventually([&] { return status_read.load(); });
        opened();
        while (!shared.stop.load()) std::this_thread::sleep_for(1ms);
        return Status{};
    };
    Recorder own(workers);
    std::thread starter([&] {
        EXPECT_TRUE(own.start_recording(request("mic")));
        start_done = true;
    });
    EXPECT_TRUE(test::eventually([&] { return opening.load(); }));
    // Read while the start is still waiting for opened(): the recording is not registered yet, so
    // the state is idle.
    EXPECT_EQ(own.status().state, "idle");
    EXPECT_FALSE(start_done.load());
    // Releases the worker so it opens and the start can return.
    status_read = true;
    starter.join();
    EXPECT_EQ(own.status().state, "recording");
    ASSERT_TRUE(own.stop_recording());
}

}  // namespace
}  // namespace tavro
