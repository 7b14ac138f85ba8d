/*
 * Converts the fragments a capture stream delivers into interleaved 16-bit samples and per-packet
 * peak levels. Float samples are clamped and scaled and 16-bit samples pass unchanged;
 * PacketConverter keeps a fragment's trailing partial frame in carry_ and completes it with the
 * start of the next fragment.
 */
#include "recorder/sample_convert.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavro {

ConvertedSample convert_float_sample(float x) {
    // Checked first because std::clamp passes NaN through unchanged, and a NaN cannot be cast to
    // an integer.
    if (std::isnan(x)) return {};
    const float clamped = std::clamp(x, -1.0f, 1.0f);
    // For example 0.5 scales to 16383.5 and rounds to 16384; -1 gives -32767.
    const float scaled = std::round(clamped * 32767.0f);  // halves away from zero
    const float bounded = std::clamp(scaled, -32768.0f, 32767.0f);
    return {static_cast<std::int16_t>(bounded), std::fabs(clamped)};
}

ConvertedSample convert_s16_sample(std::int16_t s) {
    // Level of -32768 is 32768 / 32767, about 1.00003.
    return {s, std::fabs(static_cast<float>(s) / 32767.0f)};
}

PacketConverter::PacketConverter(StreamFormat format)
    : format_(format),
      frame_bytes_(format.frame_bytes()),
      carry_(frame_bytes_),
      zeros_(frame_bytes_, std::byte{0}) {}

void PacketConverter::convert_frame(const std::byte* frame, std::vector<std::int16_t>& out,
                                    ConvertedPacket& packet) const {
    for (std::uint16_t c = 0; c < format_.channels; ++c) {
        ConvertedSample sample;
        if (format_.sample == SampleFormat::float32) {
            float x;
            // Channel c starts c sample widths into the frame; memcpy reads it whatever the
            // alignment of the delivered bytes.
            std::memcpy(&x, frame + c * 4, 4);
            sample = convert_float_sample(x);
        } else {
            std::int16_t s;
            std::memcpy(&s, frame + c * 2, 2);
            sample = convert_s16_sample(s);
        }
        out.push_back(sample.value);
        // Further channels are written but not measured.
        if (c == 0) packet.left = std::max(packet.left, sample.level);
        else if (c == 1) packet.right = std::max(packet.right, sample.level);
    }
}

ConvertedPacket PacketConverter::convert(const std::byte* data, std::size_t bytes, std::vector<std::int16_t>& out) {
    out.clear();
    ConvertedPacket packet;
    // A hole reads as zero bytes; zeros_ has one frame, which is all any
    // single step below reads from it.
    const auto source_at = [&](std::size_t offset) { return data ? data + offset : zeros_.data(); };
    std::size_t used = 0;
    if (carry_size_ > 0) {
        // With an 8-byte float stereo frame and 5 bytes carried, a 2-byte fragment only raises the
        // carry to 7 and returns no frames; a 20-byte fragment completes the frame with 3 bytes,
        // converts 2 more whole frames and carries 1 byte.
        const std::size_t take = std::min(frame_bytes_ - carry_size_, bytes);
        std::memcpy(carry_.data() + carry_size_, source_at(0), take);
        carry_size_ += take;
        used = take;
        if (carry_size_ < frame_bytes_) return packet;
        convert_frame(carry_.data(), out, packet);
        ++packet.frames;
        carry_size_ = 0;
    }
    while (bytes - used >= frame_bytes_) {
        convert_frame(source_at(used), out, packet);
        ++packet.frames;
        used += frame_bytes_;
    }
    carry_size_ = bytes - used;
    if (carry_size_ > 0) std::memcpy(carry_.data(), source_at(used), carry_size_);
    if (format_.channels == 1) packet.right = packet.left;
    return packet;
}

}  // namespace tavro
