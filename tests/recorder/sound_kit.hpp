#pragma once
// What the capture tests need of the private sound server that
// scripts/with-test-env.sh starts: a tone file, a player, and WAV reading.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavro::test {

// True inside with-test-env.sh's private PulseAudio server.
bool private_sound_server();

// A speaker, a feed and a microphone hearing the feed, of this test process
// alone: tests run side by side on one server, and two tones on one sink
// would add up. Unloaded again when the value dies.
class PrivateDevices {
public:
    PrivateDevices();
    ~PrivateDevices();
    PrivateDevices(const PrivateDevices&) = delete;
    PrivateDevices& operator=(const PrivateDevices&) = delete;

    std::string speaker;     // a null sink
    std::string feed;        // a null sink the microphone hears
    std::string microphone;  // a source remapped from the feed's monitor

private:
    std::vector<std::string> modules_;
};

// A 16-bit stereo sine file: 1 kHz at a quarter of full scale, by default.
void write_tone(const std::filesystem::path& path, double seconds, std::uint32_t rate = 48000,
                double amplitude = 0.25);

// pacat playing a WAV file into a sink, until it ends or the value dies.
class TonePlayer {
public:
    TonePlayer(const std::filesystem::path& wav, const std::string& sink);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    pid_t pid() const { return pid_; }
    void stop();  // kills and reaps; idempotent

private:
    pid_t pid_ = -1;
};

// A PulseAudio server of this test alone, in a runtime folder of its own,
// with one null sink "spk": a test that kills its server must not kill the
// one that the other tests of the run share.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(const std::filesystem::path& folder);
    ~PrivateSoundServer();  // kills it if still running
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    std::string address() const { return "unix:" + socket_.string(); }
    // Waits until it answers (at most 10 s).
    bool ready() const;
    void kill();  // SIGKILL and reap; idempotent

private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

struct WavContent {
    std::int64_t frames = 0;
    int channels = 0;
    int rate = 0;
    std::vector<short> samples;

    int peak() const;  // largest absolute sample
};
WavContent read_wav(const std::filesystem::path& path);

}  // namespace tavro::test
