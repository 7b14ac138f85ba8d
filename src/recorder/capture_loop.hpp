#pragma once
// The polling loop both capture threads run: drain every fragment the stream
// holds, feed the meter once per packet (or with silence after an empty
// pass), hand the samples on, sleep about 10 ms, until the stop flag is set.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "recorder/level_meter.hpp"
#include "recorder/sample_convert.hpp"
#include "recorder/wav_writer.hpp"

namespace tavro {

// One fragment as the stream hands it out. A null `data` with `bytes` > 0 is
// a hole (lost or never delivered audio) that counts as silence.
struct Fragment {
    const std::byte* data = nullptr;
    std::size_t bytes = 0;
};

// An opened capture stream, read from the thread that opened it.
class FragmentSource {
public:
    virtual ~FragmentSource() = default;
    // Lets the connection do pending work without blocking. Fails with the
    // sound server's text once the stream has failed or been killed.
    virtual Status pump() = 0;
    // The next waiting fragment, or nothing when none is waiting.
    virtual Result<std::optional<Fragment>> peek() = 0;
    // Releases the fragment peek() gave.
    virtual Status drop() = 0;
};

// Where a recording's samples go.
class PacketSink {
public:
    virtual ~PacketSink() = default;
    virtual Status write(std::span<const std::int16_t> samples, std::uint64_t frames) = 0;
};

// Sleeps between polling passes; tests pass one that does not.
using LoopPause = std::function<void()>;
// A fixed 10 ms. Not a wait on the connection that wakes early: a pass woken
// by anything but a fragment would feed the meter silence, and the meter
// falls by one step per update (measured: a steady 0.25 tone read 0.215).
void pause_between_passes();

// Runs until `stop` is set (success) or the stream or the sink fails.
Status run_capture_loop(FragmentSource& source, PacketConverter& converter, LevelMeter& meter,
                        const std::atomic<bool>& stop, PacketSink* sink, const LoopPause& pause);

// A recording's sink: writes to the WAV file, counts frames for the status
// and rewrites the header after more than 95,999 frames since the last time.
class WavSink final : public PacketSink {
public:
    WavSink(WavWriter& writer, std::atomic<std::uint64_t>& frame_count) : writer_(writer), frame_count_(frame_count) {}
    Status write(std::span<const std::int16_t> samples, std::uint64_t frames) override;
    // Whether a write failed (the file, not the stream, is the problem).
    bool failed() const { return failed_; }

private:
    static constexpr std::uint64_t kFlushAfterFrames = 95'999;
    WavWriter& writer_;
    std::atomic<std::uint64_t>& frame_count_;
    std::uint64_t since_flush_ = 0;
    bool failed_ = false;
};

}  // namespace tavro
