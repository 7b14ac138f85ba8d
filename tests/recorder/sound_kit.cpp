/*
 * Test helpers for the capture tests that drive PulseAudio through child processes and move audio
 * through WAV files with libsndfile. PrivateDevices loads sink and source modules through pactl
 * under names carrying the process id, and unloads them again in reverse order. TonePlayer and
 * PrivateSoundServer each own one child pid from start_child, and their destructors end it through
 * kill_child. ready polls the private server with pactl until it answers. write_tone builds a
 * 16-bit stereo sine file, and read_wav reads one back into interleaved samples.
 */
#include "sound_kit.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "core/process.hpp"
#include "support/test_support.hpp"

namespace tavro::test {

namespace {

// Loads a module and answers its index, as pactl prints it.
std::string load_module(const std::vector<std::string>& args) {
    // Returns pactl's output with trailing newlines and spaces removed. A failure is recorded as a
    // test failure; if pactl could not run at all, the index is empty and the destructor skips it.
    std::vector<std::string> argv = {"pactl", "load-module"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = run_process(argv, {std::chrono::seconds(10)});
    EXPECT_TRUE(ran && ran->succeeded()) << (ran ? ran->err : ran.error().message());
    if (!ran) return {};
    std::string index = ran->out;
    while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
    return index;
}

}  // namespace

PrivateDevices::PrivateDevices() {
    // The process id in each name keeps the devices of test processes sharing one server apart.
    const std::string prefix = "tavro" + std::to_string(::getpid()) + "_";
    speaker = prefix + "spk";
    feed = prefix + "feed";
    microphone = prefix + "mic";
    // The feed sink is loaded before the remap source that reads its monitor.
    modules_.push_back(load_module({"module-null-sink", "sink_name=" + speaker, "rate=48000", "channels=2"}));
    modules_.push_back(load_module({"module-null-sink", "sink_name=" + feed, "rate=48000", "channels=2"}));
    modules_.push_back(
        load_module({"module-remap-source", "source_name=" + microphone, "master=" + feed + ".monitor"}));
}

PrivateDevices::~PrivateDevices() {
    // Reverse order unloads the microphone before the feed sink it reads from; empty indexes are
    // skipped.
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
        if (!it->empty()) (void)run_process({"pactl", "unload-module", *it}, {std::chrono::seconds(10)});
}

// Both variables must be set, whatever their values.
bool private_sound_server() { return std::getenv("TAVRO_TEST_PULSE") && std::getenv("PULSE_SERVER"); }

void write_tone(const std::filesystem::path& path, double seconds, std::uint32_t rate, double amplitude) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // Truncated: 0.5 s at 48000 gives 24000 frames, 48000 interleaved samples.
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<short> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        // A 1 kHz sine. At amplitude 0.25 the largest sample is lround(0.25 × 32767) = 8192,
        // written identically to both channels.
        const double x = amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate);
        samples[2 * i] = samples[2 * i + 1] = static_cast<short>(std::lround(x * 32767.0));
    }
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

TonePlayer::TonePlayer(const std::filesystem::path& wav, const std::string& sink)
    : pid_(start_child({"pacat", "--playback", "--device=" + sink, "--latency-msec=20", "--file-format=wav",
                        wav.string()})) {
    // start_child reports a failed start with a negative pid.
    if (pid_ < 0) ADD_FAILURE() << "pacat could not be started";
}

TonePlayer::~TonePlayer() { stop(); }

void TonePlayer::stop() { kill_child(pid_); }

PrivateSoundServer::PrivateSoundServer(const std::filesystem::path& folder) : socket_(folder / "native") {
    const std::string protocol =
        "module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=" + socket_.string();
    // Its own runtime folder: the shared server's socket and state stay untouched.
    pid_ = start_child({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                        "--log-target=stderr", "--log-level=error", "-L", protocol, "-L",
                        "module-null-sink sink_name=spk rate=48000 channels=2"},
                       {.output = folder / "pulseaudio.log",
                        .env = std::vector<std::string>{
                            "XDG_RUNTIME_DIR=" + folder.string(), "HOME=" + folder.string(),
                            "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")}});
    if (pid_ < 0) ADD_FAILURE() << "pulseaudio could not be started";
}

PrivateSoundServer::~PrivateSoundServer() { kill(); }

bool PrivateSoundServer::ready() const {
    // Polls pactl info every 50 ms for up to 60 s, and returns false at once if the server was
    // never started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        auto ran = run_process({"pactl", "--server=" + address(), "info"}, {std::chrono::seconds(5)});
        if (ran && ran->succeeded()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void PrivateSoundServer::kill() { kill_child(pid_); }

int WavContent::peak() const {
    int peak = 0;
    // Kept in int, so abs(-32768) = 32768 fits.
    for (short s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
}

WavContent read_wav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    // When the file cannot be opened, the result is empty, with frames 0 and no samples.
    if (!file) return {};
    WavContent out{info.frames, info.channels, info.samplerate, {}};
    // Samples are interleaved, frames × channels of them.
    out.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_short(file, out.samples.data(), static_cast<sf_count_t>(out.samples.size()));
    sf_close(file);
    return out;
}

}  // namespace tavro::test
