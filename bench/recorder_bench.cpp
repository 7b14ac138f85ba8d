// The recorder on a real sound server (run inside scripts/with-test-env.sh):
//  - latency from a tone reaching the test microphone's feed to the meter's
//    peakL passing 0.1 in the status, while monitoring and while recording;
//  - CPU time of a running recording, as a share of one core;
//  - memory while recording: a real recording over a minute (or 30 minutes
//    with --long), and 30 minutes of audio pushed through the capture loop
//    and the WAV writer as fast as they go.
// Prints figures; asserts nothing.

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "recorder/capture_loop.hpp"
#include "recorder/capture_workers.hpp"
#include "recorder/recorder.hpp"

namespace {

using namespace tavro;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Shared by the feeder, the tone and the synthetic source, so one chunk of 96 frames lasts 96 /
// 48000 = 2 ms.
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kChunkFrames = 96;  // 2 ms

// Parses the number after the "VmRSS:" prefix with strtol, which skips the spaces and stops at "
// kB"; answers -1 when no such line is found.
long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// User plus system time of the whole process, so the recorder's own threads are counted too; the
// microsecond parts are added before dividing by 1e6.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Plays into a sink with a small buffer, 2 ms per write.
class Feeder {
public:
    // A 10 ms target length keeps the playback queue short, so a measured latency is mostly the
    // recorder's; the fields set to -1 are left to the server. If the stream cannot open, simple_
    // stays null and ok() is false.
    explicit Feeder(const char* sink) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        int error = 0;
        simple_ = pa_simple_new(nullptr, "recorder_bench", PA_STREAM_PLAYBACK, sink, "tone", &spec, nullptr, &attr,
                                &error);
        if (!simple_) std::fprintf(stderr, "playback failed: %s\n", pa_strerror(error));
        silence_.assign(kChunkFrames * 2, 0);
        // 96 frames of 1 kHz at 48 kHz are exactly two periods, so chunks written back to back
        // join without a jump; the amplitude 0.25 gives about 8192, and each value is written
        // twice for the interleaved left and right channels.
        for (std::size_t i = 0; i < kChunkFrames; ++i) {
            const auto v = static_cast<std::int16_t>(
                std::lround(0.25 * 32767.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / kRate)));
            tone_.push_back(v);
            tone_.push_back(v);
        }
    }
    ~Feeder() {
        if (simple_) pa_simple_free(simple_);
    }
    bool ok() const { return simple_ != nullptr; }
    // pa_simple_write blocks until the server takes the chunk, which paces the loops in
    // measure_latency at about the playback rate; its error is ignored.
    void write(bool tone) {
        const auto& chunk = tone ? tone_ : silence_;
        pa_simple_write(simple_, chunk.data(), chunk.size() * sizeof(std::int16_t), nullptr);
    }

private:
    pa_simple* simple_ = nullptr;
    std::vector<std::int16_t> silence_;
    std::vector<std::int16_t> tone_;  // 2 ms = two whole periods of 1 kHz
};

// For an even count this takes the upper middle value, for example index 2 of four; an empty
// vector gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Rounds the rank down: for 30 values and p = 0.9 the index is floor(0.9 * 29) = 26, the 27th
// smallest.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[static_cast<std::size_t>(p * double(v.size() - 1))];
}

// Tone onsets after silence, timed until the status shows the meter above 0.1.
std::vector<double> measure_latency(const Recorder& recorder, Feeder& feeder, int trials) {
    std::vector<double> latencies;
    for (int trial = 0; trial < trials; ++trial) {
        // Silence is played for at least 300 ms and until the meter has fallen below 0.01, so
        // every onset starts from quiet.
        const auto quiet_from = Clock::now();
        while (Clock::now() - quiet_from < 300ms || recorder.status().peak_l > 0.01f) feeder.write(false);
        // The onset is taken before the first tone write, so the latency includes the playback
        // buffer. A trial that never passes 0.1 within 2 s adds nothing, so n can be smaller than
        // trials.
        const auto onset = Clock::now();
        bool seen = false;
        while (Clock::now() - onset < 2s) {
            feeder.write(true);
            if (!seen && recorder.status().peak_l > 0.1f) {
                latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - onset).count());
                seen = true;
            }
            // After the meter has passed the threshold, the tone keeps playing until 100 ms after
            // the onset.
            if (seen && Clock::now() - onset > 100ms) break;
        }
    }
    return latencies;
}

void print_latency(const char* what, const std::vector<double>& ms) {
    std::printf("%-34s n=%zu median=%.1f ms p90=%.1f ms max=%.1f ms\n", what, ms.size(), median(ms),
                percentile(ms, 0.9), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

// Endless float stereo audio at real size, delivered as fast as asked.
class SyntheticSource final : public FragmentSource {
public:
    // 480 stereo frames are 10 ms, and a period of 48 samples is 1 kHz, so the buffer holds ten
    // whole periods. peek hands out that buffer once per pass; next_pass re-arms it.
    explicit SyntheticSource(std::uint64_t frames_total) : left_(frames_total) {
        for (std::size_t i = 0; i < 480; ++i) {
            const float v = 0.25f * std::sin(2.0f * std::numbers::pi_v<float> * float(i) / 48.0f);
            data_.push_back(v);
            data_.push_back(v);
        }
    }
    Status pump() override { return {}; }
    Result<std::optional<Fragment>> peek() override {
        if (left_ == 0 || given_) return std::optional<Fragment>();
        given_ = true;
        return std::optional<Fragment>(Fragment{reinterpret_cast<const std::byte*>(data_.data()), data_.size() * 4});
    }
    Status drop() override {
        // Each drop takes 480 frames and is clamped, so left_ reaches 0 exactly and never wraps.
        left_ -= std::min<std::uint64_t>(left_, 480);
        return {};
    }
    void next_pass() { given_ = false; }
    bool done() const { return left_ == 0; }

private:
    std::uint64_t left_;
    bool given_ = false;
    std::vector<float> data_;
};

void synthetic_long_recording(const std::filesystem::path& folder) {
    // 30 * 60 * 48000 = 86,400,000 frames.
    const std::uint64_t total = 30ull * 60 * kRate;
    const auto file = folder / "synthetic.wav";
    auto writer = WavWriter::create(file, 2, kRate);
    if (!writer) return;
    std::atomic<std::uint64_t> frames{0};
    std::atomic<bool> stop{false};
    LevelMeter meter;
    SyntheticSource source(total);
    PacketConverter converter({SampleFormat::float32, 2, kRate});
    WavSink sink(*writer, frames);
    const long before = rss_kib();
    long at_1min = 0;
    long at_10min = 0;
    const auto started = Clock::now();
    // Re-arms the source on each call and samples RSS at the first call after the frame counter
    // passes 60 s (2,880,000 frames) or 600 s of audio; stop is set once the source is used up.
    auto pause = [&] {
        source.next_pass();
        const auto n = frames.load();
        if (!at_1min && n >= 60ull * kRate) at_1min = rss_kib();
        if (!at_10min && n >= 600ull * kRate) at_10min = rss_kib();
        if (source.done()) stop = true;
    };
    (void)run_capture_loop(source, converter, meter, stop, &sink, pause);
    (void)writer->finish();
    const double secs = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("30 min of audio through loop + WAV: %.1f s; RSS before %ld KiB, at 1 min %ld, at 10 min %ld, "
                "at 30 min %ld KiB; file %.0f MB\n",
                secs, before, at_1min, at_10min, rss_kib(), double(std::filesystem::file_size(file)) / 1e6);
    std::filesystem::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
    // --long: a 30-minute real recording; --no-latency: skip the tone trials.
    bool long_run = false;
    bool latency = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--long") == 0) long_run = true;
        if (std::strcmp(argv[i], "--no-latency") == 0) latency = false;
    }
    // Without the test environment's sound server it returns 0, so a run outside it counts as
    // skipped rather than failed.
    if (!std::getenv("PULSE_SERVER")) {
        std::printf("recorder_bench needs the sound server of scripts/with-test-env.sh\n");
        return 0;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("recorder_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    // Each latency block has its own Feeder and Recorder, which end with the block, so the
    // monitoring and the recording trials never overlap.
    if (latency) {
        Feeder feeder("feed");
        if (!feeder.ok()) return 1;
        Recorder recorder(sound_server_workers());
        if (auto started = recorder.start_monitor("testmic", "input"); !started) {
            std::printf("monitor failed: %s\n", started.error().message().c_str());
            return 1;
        }
        print_latency("sound -> meter, monitoring:", measure_latency(recorder, feeder, 30));
    }
    if (latency) {
        Feeder feeder("feed");
        if (!feeder.ok()) return 1;
        Recorder recorder(sound_server_workers());
        if (auto started = recorder.start_recording({"testmic", "TestMic", "input", "rec_bench", folder / "lat.wav"});
            !started) {
            std::printf("recording failed: %s\n", started.error().message().c_str());
            return 1;
        }
        print_latency("sound -> meter, recording:", measure_latency(recorder, feeder, 30));
        (void)recorder.stop_recording();
    }
    {
        // Nothing plays: the null sink's monitor still delivers silence, as
        // a quiet microphone does. Only the recorder's threads run.
        Recorder recorder(sound_server_workers());
        (void)recorder.start_recording({"testmic", "TestMic", "input", "rec_cpu", folder / "cpu.wav"});
        // The first two seconds are left out, so start-up work does not count toward the CPU and
        // RSS figures.
        std::this_thread::sleep_for(2s);
        const double cpu0 = cpu_seconds();
        const long rss0 = rss_kib();
        const auto t0 = Clock::now();
        const auto length = long_run ? std::chrono::seconds(30 * 60) : std::chrono::seconds(60);
        long rss_mid = 0;
        while (Clock::now() - t0 < length) {
            std::this_thread::sleep_for(1s);
            // Sampled at the first one-second tick past half the length.
            if (!rss_mid && Clock::now() - t0 > length / 2) rss_mid = rss_kib();
        }
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu0;
        const long rss1 = rss_kib();
        // Read before stop_recording, while the recording is still running.
        const double elapsed = recorder.status().elapsed_secs;
        (void)recorder.stop_recording();
        // CPU share is CPU seconds over wall seconds: for example 0.6 s of CPU during 60 s gives
        // 1.00 % of one core.
        std::printf("recording %.0f s (elapsedSecs %.1f): CPU %.2f %% of one core; RSS %ld -> %ld -> %ld KiB\n",
                    wall, elapsed, 100.0 * cpu / wall, rss0, rss_mid, rss1);
    }
    synthetic_long_recording(folder);
    // Removes the recordings written by the recording blocks.
    std::filesystem::remove_all(folder);
    return 0;
}
