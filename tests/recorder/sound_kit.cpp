#include "sound_kit.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "core/process.hpp"

extern char** environ;

namespace tavro::test {

namespace {

// Loads a module and answers its index, as pactl prints it.
std::string load_module(const std::vector<std::string>& args) {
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
    const std::string prefix = "tavro" + std::to_string(::getpid()) + "_";
    speaker = prefix + "spk";
    feed = prefix + "feed";
    microphone = prefix + "mic";
    modules_.push_back(load_module({"module-null-sink", "sink_name=" + speaker, "rate=48000", "channels=2"}));
    modules_.push_back(load_module({"module-null-sink", "sink_name=" + feed, "rate=48000", "channels=2"}));
    modules_.push_back(
        load_module({"module-remap-source", "source_name=" + microphone, "master=" + feed + ".monitor"}));
}

PrivateDevices::~PrivateDevices() {
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
        if (!it->empty()) (void)run_process({"pactl", "unload-module", *it}, {std::chrono::seconds(10)});
}

bool private_sound_server() { return std::getenv("TAVRO_TEST_PULSE") && std::getenv("PULSE_SERVER"); }

void write_tone(const std::filesystem::path& path, double seconds, std::uint32_t rate, double amplitude) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<short> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate);
        samples[2 * i] = samples[2 * i + 1] = static_cast<short>(std::lround(x * 32767.0));
    }
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

TonePlayer::TonePlayer(const std::filesystem::path& wav, const std::string& sink) {
    const std::string device = "--device=" + sink;
    const std::string file = wav.string();
    std::vector<char*> argv = {const_cast<char*>("pacat"), const_cast<char*>("--playback"),
                               const_cast<char*>(device.c_str()), const_cast<char*>("--latency-msec=20"),
                               const_cast<char*>("--file-format=wav"), const_cast<char*>(file.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int rc = ::posix_spawnp(&pid_, "pacat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        ADD_FAILURE() << "pacat could not be started: " << rc;
    }
}

TonePlayer::~TonePlayer() { stop(); }

void TonePlayer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

PrivateSoundServer::PrivateSoundServer(const std::filesystem::path& folder) : socket_(folder / "native") {
    const std::string protocol =
        "module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=" + socket_.string();
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--log-target=stderr", "--log-level=error",
                                     "-L", protocol,
                                     "-L", "module-null-sink sink_name=spk rate=48000 channels=2"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its own runtime folder: the shared server's socket and state stay untouched.
    std::vector<std::string> env_text = {"XDG_RUNTIME_DIR=" + folder.string(), "HOME=" + folder.string(),
                                         "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "pulseaudio.log").c_str(), O_WRONLY | O_CREAT, 0600);
    const int rc = ::posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        ADD_FAILURE() << "pulseaudio could not be started: " << rc;
    }
}

PrivateSoundServer::~PrivateSoundServer() { kill(); }

bool PrivateSoundServer::ready() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        auto ran = run_process({"pactl", "--server=" + address(), "info"}, {std::chrono::seconds(5)});
        if (ran && ran->succeeded()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void PrivateSoundServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

int WavContent::peak() const {
    int peak = 0;
    for (short s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
}

WavContent read_wav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!file) return {};
    WavContent out{info.frames, info.channels, info.samplerate, {}};
    out.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_short(file, out.samples.data(), static_cast<sf_count_t>(out.samples.size()));
    sf_close(file);
    return out;
}

}  // namespace tavro::test
