// Real captures on the private PulseAudio server of scripts/with-test-env.sh
// (a test microphone "testmic" hearing the null sink "feed", and a speaker
// "spk"), with pacat playing a 1 kHz tone at a quarter of full scale. Tests
// that play and record use devices of their own (PrivateDevices), since
// several test processes share the server.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

#include "core/app_state.hpp"
#include "recorder/capture_sources.hpp"
#include "recorder/recorder.hpp"
#include "recorder/recorder_commands.hpp"
#include "sound_kit.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int kTonePeak = 8191;  // 0.25 of full scale

class SoundServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::private_sound_server()) GTEST_SKIP() << "needs the sound server of scripts/with-test-env.sh";
        // Longer than any wait below may take on a busy machine: a tone that
        // ended early would look like a capture that heard nothing.
        tone = dir / "tone.wav";
        test::write_tone(tone, 60.0);
    }

    AppHandle app_in(const fs::path& output_dir) {
        AppHandle app;
        app.state = std::make_shared<AppState>();
        app.state->output_dir = output_dir;
        app.state->recorder = make_recorder();
        return app;
    }

    TempDir dir;
    fs::path tone;
};

// What the page would see polling the status every 10 ms.
struct Watched {
    std::vector<double> steps;  // increases of elapsedSecs between polls
    double last_elapsed = 0.0;
    float max_peak = 0.0f;
};

// Polls for `length`, or, with `enough` set, until that much has been
// recorded (first data can take a while on a busy machine; 30 s at most).
Watched watch(const Recorder& recorder, std::chrono::milliseconds length, double enough = 0.0) {
    Watched seen;
    const auto end = Clock::now() + (enough > 0.0 ? std::chrono::milliseconds(30'000) : length);
    while (Clock::now() < end && (enough <= 0.0 || seen.last_elapsed < enough)) {
        const RecorderStatus s = recorder.status();
        if (s.elapsed_secs > seen.last_elapsed) seen.steps.push_back(s.elapsed_secs - seen.last_elapsed);
        seen.last_elapsed = std::max(seen.last_elapsed, s.elapsed_secs);
        seen.max_peak = std::max(seen.max_peak, s.peak_l);
        std::this_thread::sleep_for(10ms);
    }
    return seen;
}

std::optional<CloneDevice> find_device(const std::vector<CloneDevice>& devices, const std::string& id) {
    for (const auto& d : devices)
        if (d.id == id) return d;
    return std::nullopt;
}

bool wav_in(const fs::path& folder) {
    if (!fs::exists(folder)) return false;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".wav") return true;
    return false;
}

TEST_F(SoundServerTest, ListsInputsOutputsAndPlayingPrograms) {
    const test::PrivateDevices own;
    test::TonePlayer player(tone, own.speaker);
    const ProcFsTable processes;
    const std::string app_id = "app:" + std::to_string(player.pid());
    std::vector<CloneDevice> devices;
    for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        auto listed = list_capture_sources(processes);
        ASSERT_TRUE(listed) << listed.error().message();
        devices = *listed;
        if (find_device(devices, app_id)) break;
    }
    const auto mic = find_device(devices, "testmic");
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->kind, "input");
    EXPECT_EQ(mic->name, "TestMic");
    EXPECT_TRUE(mic->is_default);
    const auto spk = find_device(devices, "spk");
    ASSERT_TRUE(spk);
    EXPECT_EQ(spk->kind, "output");
    EXPECT_EQ(spk->name, "TestSpeaker");
    EXPECT_TRUE(spk->is_default);
    const auto feed = find_device(devices, "feed");
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->kind, "output");
    EXPECT_FALSE(feed->is_default);
    for (const auto& d : devices) EXPECT_FALSE(d.id.ends_with(".monitor")) << d.id;
    const auto app = find_device(devices, app_id);
    ASSERT_TRUE(app) << "the playing pacat is not listed";
    EXPECT_EQ(app->kind, "app");
    EXPECT_FALSE(app->is_default);
    // Inputs, then outputs, then programs.
    const auto rank = [](const CloneDevice& d) { return d.kind == "input" ? 0 : d.kind == "output" ? 1 : 2; };
    EXPECT_TRUE(std::is_sorted(devices.begin(), devices.end(),
                               [&](const CloneDevice& a, const CloneDevice& b) { return rank(a) < rank(b); }));
}

TEST_F(SoundServerTest, RecordsTheMicrophoneAndASpeakersMonitor) {
    struct Case {
        const char* id;
        const char* kind;
        const char* played_on;
    };
    const test::PrivateDevices devices;
    const Case cases[] = {{devices.microphone.c_str(), "input", devices.feed.c_str()},
                          {devices.speaker.c_str(), "output", devices.speaker.c_str()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        test::TonePlayer player(tone, c.played_on);
        Recorder recorder(sound_server_workers());
        const fs::path file = dir / (std::string(c.kind) + ".wav");
        const Status started = recorder.start_recording({c.id, "name", c.kind, "rec_1", file});
        ASSERT_TRUE(started) << started.error().message();
        const Watched seen = watch(recorder, {}, 2.0);
        const auto stopped = recorder.stop_recording();
        ASSERT_TRUE(stopped) << stopped.error().message();
        EXPECT_EQ(*stopped, file);

        const test::WavContent wav = test::read_wav(file);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.rate, 48000);
        EXPECT_NEAR(wav.peak(), kTonePeak, 150);
        // The file holds every counted frame, and what came between the last
        // poll and the stop (a few passes; more when the machine is busy).
        // (elapsed seconds are counted frames / 48000: rounding undoes the
        // division's last-bit error)
        const double counted = std::round(seen.last_elapsed * 48000.0);
        EXPECT_GE(static_cast<double>(wav.frames), counted);
        EXPECT_LE(static_cast<double>(wav.frames), counted + 0.5 * 48000.0);
        EXPECT_NEAR(seen.max_peak, 0.25f, 0.03f);
        // About 10 ms fragments: elapsedSecs grows in small steps, not in
        // seconds-long bursts. A poll delayed by a busy machine makes one
        // big step, so most of them, not all, must be small.
        ASSERT_GT(seen.steps.size(), 10u);
        const auto small = std::count_if(seen.steps.begin(), seen.steps.end(), [](double s) { return s <= 0.1; });
        EXPECT_GE(static_cast<double>(small), 0.9 * static_cast<double>(seen.steps.size()));
    }
}

TEST_F(SoundServerTest, MonitorFeedsTheMeter) {
    const test::PrivateDevices devices;
    test::TonePlayer player(tone, devices.feed);
    Recorder recorder(sound_server_workers());
    const Status started = recorder.start_monitor(devices.microphone, "input");
    ASSERT_TRUE(started) << started.error().message();
    float peak = 0.0f;
    for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline && peak < 0.2f;
         std::this_thread::sleep_for(10ms))
        peak = recorder.status().peak_l;
    ASSERT_GE(peak, 0.2f) << "the meter never moved";
    // The first fragments may carry the tone's onset; watch it a while.
    EXPECT_NEAR(watch(recorder, 300ms).max_peak, 0.25f, 0.03f);
    EXPECT_TRUE(recorder.status().monitoring);
    recorder.stop_monitor();
    EXPECT_FALSE(recorder.status().monitoring);
    EXPECT_EQ(recorder.status().peak_l, 0.0f);
}

TEST_F(SoundServerTest, RecordsOneApplicationsPlayback) {
    const test::PrivateDevices devices;
    test::TonePlayer player(tone, devices.speaker);
    // A second program playing elsewhere must not be heard.
    const fs::path loud = dir / "loud.wav";
    test::write_tone(loud, 20.0, 48000, 0.9);
    test::TonePlayer other(loud, devices.speaker);
    Recorder recorder(sound_server_workers());
    const fs::path file = dir / "app.wav";
    const std::string id = "app:" + std::to_string(player.pid());
    // The player needs a moment to reach the server.
    Status started = fail("not tried");
    for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
        started = recorder.start_recording({id, "pacat", "app", "rec_1", file});
        if (started) break;
    }
    ASSERT_TRUE(started) << started.error().message();
    const Watched seen = watch(recorder, {}, 1.0);
    EXPECT_NEAR(seen.max_peak, 0.25f, 0.03f);

    // When the program stops, the server ends the capture and the status
    // says why; what was recorded until then is the recording.
    player.stop();
    std::string message;
    for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline && message.empty();
         std::this_thread::sleep_for(20ms))
        message = recorder.status().message;
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(recorder.status().state, "idle");
    const auto stopped = recorder.stop_recording();
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(*stopped, file);

    const test::WavContent wav = test::read_wav(file);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 44100);
    EXPECT_GE(wav.frames, 44100);
    // Resampled from 48 kHz by the server, which overshoots a little; the
    // other player's 0.9 tone would be far above.
    EXPECT_GT(wav.peak(), kTonePeak - 300);
    EXPECT_LT(wav.peak(), kTonePeak + 900);
}

TEST_F(SoundServerTest, AnUnknownSourceLeavesNoWav) {
    const AppHandle app = app_in(dir / "out");
    const fs::path recordings = dir / "out" / "clone_recordings";
    struct Case {
        const char* id;
        const char* kind;
        const char* error_part;
    };
    const Case cases[] = {
        {"no_such_source", "input", "No such entity"},
        {"no_such_sink", "output", "No such entity"},
        {"app:0", "app", "无效的应用音频源 ID"},
        {"app:4294967295", "app", "应用音频激活失败(pid=4294967295)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto started = clone_start_record(app, {.device_id = c.id, .device_name = "x", .device_kind = c.kind});
        ASSERT_FALSE(started);
        EXPECT_NE(started.error().find(c.error_part), std::string::npos) << started.error();
        EXPECT_EQ(clone_recorder_status(app)->message, started.error());
        EXPECT_EQ(clone_recorder_status(app)->state, "idle");
        EXPECT_FALSE(wav_in(recordings));

        const auto monitored = clone_start_monitor(app, {.device_id = c.id, .device_kind = c.kind});
        ASSERT_FALSE(monitored);
        EXPECT_NE(monitored.error().find(c.error_part), std::string::npos) << monitored.error();
    }
    EXPECT_EQ(clone_start_monitor(app, {.device_id = "no_such_source", .device_kind = "input"}).error(),
              "No such entity (5)");
}

// Restores PULSE_SERVER when the test ends.
class ServerAddress {
public:
    explicit ServerAddress(const std::string& address) : saved_(std::getenv("PULSE_SERVER")) {
        ::setenv("PULSE_SERVER", address.c_str(), 1);
    }
    ~ServerAddress() {
        if (saved_) ::setenv("PULSE_SERVER", saved_->c_str(), 1);
        else ::unsetenv("PULSE_SERVER");
    }

private:
    std::optional<std::string> saved_;
};

// The sound server dies under a recording: the status says it ended and
// why, and stop answers the finished file with what was recorded.
TEST_F(SoundServerTest, ARecordingOutlivesItsSoundServer) {
    test::PrivateSoundServer server(dir.path());
    ASSERT_TRUE(server.ready());
    ServerAddress own(server.address());
    const AppHandle app = app_in(dir / "out");
    const auto started =
        clone_start_record(app, {.device_id = "spk", .device_name = "Speaker", .device_kind = "output"});
    ASSERT_TRUE(started) << started.error();
    // a speaker's monitor delivers silence while nothing plays; past the
    // shortest recording stop accepts
    const Watched seen = watch(*app.state->recorder, {}, 2.5);
    ASSERT_GE(seen.last_elapsed, 2.5);

    server.kill();
    RecorderStatus status;
    for (const auto deadline = Clock::now() + 30s;
         Clock::now() < deadline && (status = *clone_recorder_status(app)).state == "recording";)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(status.state, "idle");
    EXPECT_FALSE(status.message.empty());
    EXPECT_EQ(status.file_path, *started);

    const auto stopped = clone_stop_record(app);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, *started);
    const test::WavContent wav = test::read_wav(*stopped);
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_EQ(static_cast<double>(wav.frames), std::round(status.elapsed_secs * 48000.0));
    EXPECT_EQ(clone_recorder_status(app)->message, "");
}

TEST_F(SoundServerTest, NoCommandHangsWhenTheServerIsGoneOrSilent) {
    const ProcFsTable processes;
    {
        ServerAddress gone("unix:" + (dir / "nothing_here").string());
        const auto listed = list_capture_sources(processes);
        ASSERT_FALSE(listed);
        EXPECT_TRUE(listed.error().message().starts_with("连接声音服务失败：")) << listed.error().message();
    }
    // A socket that accepts connections and never answers.
    const fs::path socket_path = dir / "silent";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    {
        ServerAddress silent("unix:" + socket_path.string());
        // (the text shows that the connection's own time limit ended the wait)
        const auto listed = list_capture_sources(processes);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().message(), "连接声音服务超时");

        const AppHandle app = app_in(dir / "out");
        const auto started =
            clone_start_record(app, {.device_id = "testmic", .device_name = "x", .device_kind = "input"});
        // The start gives up waiting; the recording then ends with the timeout.
        if (started) {
            std::string message;
            for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline && message.empty();
                 std::this_thread::sleep_for(50ms))
                message = clone_recorder_status(app)->message;
            EXPECT_EQ(message, "连接声音服务超时");
            EXPECT_EQ(clone_stop_record(app).error(), "连接声音服务超时");
        } else {
            EXPECT_EQ(started.error(), "连接声音服务超时");
        }
    }
    ::close(fd);
}

}  // namespace
}  // namespace tavro
