/*
 * Implements the capture loop and the WAV sink. Each pass pumps the source, then drains fragments
 * with peek, convert and drop, metering and forwarding the frames of each packet, and pauses at
 * the end. WavSink appends the samples, adds to the shared frame counter and rewrites the header
 * periodically.
 */
#include "recorder/capture_loop.hpp"

#include <chrono>
#include <thread>
#include <vector>

namespace tavro {

void pause_between_passes() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

Status run_capture_loop(FragmentSource& source, PacketConverter& converter, LevelMeter& meter,
                        const std::atomic<bool>& stop, PacketSink* sink, const LoopPause& pause) {
    // One buffer is reused across packets; the converter fills it for each packet.
    std::vector<std::int16_t> samples;
    while (!stop.load()) {
        if (auto pumped = source.pump(); !pumped) return pumped;
        bool read_any = false;
        for (;;) {
            auto fragment = source.peek();
            if (!fragment) return std::unexpected(std::move(fragment.error()));
            // An empty optional means no fragment is waiting, which ends this drain.
            if (!*fragment) break;
            const ConvertedPacket packet = converter.convert((*fragment)->data, (*fragment)->bytes, samples);
            // A fragment that only filled part of a frame is released without a meter update.
            if (packet.frames > 0) {
                meter.update(packet.left, packet.right);
                if (sink) {
                    if (auto written = sink->write(samples, packet.frames); !written) return written;
                }
            }
            // Each fragment is dropped after use, partial frames included, so the next peek moves
            // on.
            if (auto dropped = source.drop(); !dropped) return dropped;
            read_any = true;
        }
        // Silence is fed only after a pass in which no fragment was read.
        if (!read_any) meter.update(0.0f, 0.0f);
        pause();
    }
    return {};
}

Status WavSink::write(std::span<const std::int16_t> samples, std::uint64_t frames) {
    if (auto written = writer_.write(samples); !written) {
        failed_ = true;
        return written;
    }
    frame_count_.fetch_add(frames);
    since_flush_ += frames;
    // For example, two writes of 48,000 frames reach 96,000, which is over 95,999, so the header
    // is rewritten and the count restarts at 0.
    if (since_flush_ > kFlushAfterFrames) {
        writer_.flush();
        since_flush_ = 0;
    }
    return {};
}

}  // namespace tavro
