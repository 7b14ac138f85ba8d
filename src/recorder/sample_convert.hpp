#pragma once
// Turns the bytes a capture stream delivers into 16-bit samples and the
// packet's left/right peak levels.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavro {

// The two layouts we ask the sound server for: device sources deliver
// native-endian 32-bit float, one application's stream 16-bit integers.
enum class SampleFormat { float32, s16 };

struct StreamFormat {
    SampleFormat sample = SampleFormat::float32;
    std::uint16_t channels = 2;
    std::uint32_t rate = 48000;

    std::size_t sample_bytes() const { return sample == SampleFormat::float32 ? 4 : 2; }
    std::size_t frame_bytes() const { return sample_bytes() * channels; }
};

// One converted sample and its level on a 0..1 scale.
struct ConvertedSample {
    std::int16_t value = 0;
    float level = 0.0f;
};

// Float: clamped to [-1, 1]; level |x|; value round-half-away(x * 32767) in
// single precision. NaN gives 0 with no level.
ConvertedSample convert_float_sample(float x);
// 16-bit: unchanged; level |s / 32767| (so -32768 reads slightly above 1).
ConvertedSample convert_s16_sample(std::int16_t s);

// What one delivered fragment became.
struct ConvertedPacket {
    std::uint64_t frames = 0;  // whole frames appended to the output
    float left = 0.0f;         // largest level on channel 0
    float right = 0.0f;        // largest level on channel 1 (a mono stream repeats left)
};

// Keeps the trailing partial frame of one fragment and completes it with the
// start of the next: the server does not promise frame-aligned fragments.
class PacketConverter {
public:
    explicit PacketConverter(StreamFormat format);

    // Converts a fragment into whole frames, replacing `out`'s content with
    // their interleaved samples. A null `data` is a hole in the stream: it
    // stands for `bytes` zero bytes, i.e. silence.
    ConvertedPacket convert(const std::byte* data, std::size_t bytes, std::vector<std::int16_t>& out);

    const StreamFormat& format() const { return format_; }
    std::size_t carried_bytes() const { return carry_size_; }

private:
    void convert_frame(const std::byte* frame, std::vector<std::int16_t>& out, ConvertedPacket& packet) const;

    StreamFormat format_;
    std::size_t frame_bytes_;
    std::vector<std::byte> carry_;  // one frame's room
    std::size_t carry_size_ = 0;
    std::vector<std::byte> zeros_;  // one frame of silence, for holes
};

}  // namespace tavro
