// Converting delivered bytes to 16-bit samples and packet peaks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "recorder/sample_convert.hpp"

namespace tavro {
namespace {

TEST(SampleConvert, FloatSamples) {
    struct Case {
        float in;
        std::int16_t value;
        float level;
    };
    // Floats clamp to ±32767, so -1.0 and -7.0 give -32767, never -32768. The level is the
    // absolute value capped at 1. NaN gives 0 with level 0, and infinity clamps like 1.5.
    const Case cases[] = {
        {1.5f, 32767, 1.0f},
        {-1.0f, -32767, 1.0f},
        {-7.0f, -32767, 1.0f},
        {0.5f / 32767.0f, 1, 0.5f / 32767.0f},  // the product is exactly 0.5: rounds away from zero
        {-0.5f / 32767.0f, -1, 0.5f / 32767.0f},
        {0.25f, 8192, 0.25f},  // 8191.75
        {0.0f, 0, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0.0f},
        {std::numeric_limits<float>::infinity(), 32767, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const ConvertedSample s = convert_float_sample(c.in);
        EXPECT_EQ(s.value, c.value);
        EXPECT_EQ(s.level, c.level);
    }
}

TEST(SampleConvert, S16Samples) {
    // 16-bit input passes through unchanged, even -32768, so its level can exceed 1: 32768/32767.
    EXPECT_EQ(convert_s16_sample(-32768).value, -32768);
    EXPECT_EQ(convert_s16_sample(-32768).level, 32768.0f / 32767.0f);
    EXPECT_EQ(convert_s16_sample(16384).level, 16384.0f / 32767.0f);
    EXPECT_EQ(convert_s16_sample(0).level, 0.0f);
}

// Copies the floats in native byte order, the same layout the converter reads.
std::vector<std::byte> float_bytes(const std::vector<float>& values) {
    std::vector<std::byte> out(values.size() * 4);
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Stereo peaks are the largest magnitude per channel: left max(0.1, 0.3, NaN taken as 0) = 0.3,
// right max(0.6, 0.2, 0) = 0.6. Mono reports its one channel as both sides: max(0.4, 0.5) = 0.5.
TEST(PacketConverter, PeaksPerChannelAndMonoRepeatsLeft) {
    std::vector<std::int16_t> out;
    PacketConverter stereo({SampleFormat::float32, 2, 48000});
    const auto bytes = float_bytes({0.1f, -0.6f, -0.3f, 0.2f, std::nanf(""), 0.0f});
    ConvertedPacket p = stereo.convert(bytes.data(), bytes.size(), out);
    EXPECT_EQ(p.frames, 3u);
    EXPECT_FLOAT_EQ(p.left, 0.3f);
    EXPECT_FLOAT_EQ(p.right, 0.6f);
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(out[4], 0);  // NaN

    PacketConverter mono({SampleFormat::float32, 1, 16000});
    const auto mono_bytes = float_bytes({0.4f, -0.5f});
    p = mono.convert(mono_bytes.data(), mono_bytes.size(), out);
    EXPECT_EQ(p.frames, 2u);
    EXPECT_EQ(p.left, 0.5f);
    EXPECT_EQ(p.right, 0.5f);

    // Only the first two channels are measured; all are written.
    PacketConverter four({SampleFormat::float32, 4, 48000});
    const auto four_bytes = float_bytes({0.1f, 0.2f, 0.9f, 0.9f});
    p = four.convert(four_bytes.data(), four_bytes.size(), out);
    EXPECT_EQ(p.left, 0.1f);
    EXPECT_EQ(p.right, 0.2f);
    // One four-channel frame writes four samples; out holds only this call's samples, since the
    // earlier six are gone.
    EXPECT_EQ(out.size(), 4u);
}

// A stereo float frame is 8 bytes. 5 bytes give no frame and are carried; 5+6 = 11 give one frame
// with 3 carried; 3+5 = 8 give the second frame. 0.25 × 32767 = 8191.75 rounds to 8192.
TEST(PacketConverter, PartialFramesAreCarriedOver) {
    std::vector<std::int16_t> out;
    PacketConverter converter({SampleFormat::float32, 2, 48000});
    const auto bytes = float_bytes({0.5f, -0.5f, 0.25f, -0.25f});  // two frames, 16 bytes
    // 5 bytes: no whole frame yet.
    ConvertedPacket p = converter.convert(bytes.data(), 5, out);
    EXPECT_EQ(p.frames, 0u);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(converter.carried_bytes(), 5u);
    // 6 more: the first frame completes, 3 bytes wait.
    p = converter.convert(bytes.data() + 5, 6, out);
    EXPECT_EQ(p.frames, 1u);
    EXPECT_EQ(out, (std::vector<std::int16_t>{16384, -16384}));
    EXPECT_EQ(converter.carried_bytes(), 3u);
    // The rest.
    p = converter.convert(bytes.data() + 11, 5, out);
    EXPECT_EQ(p.frames, 1u);
    EXPECT_EQ(out, (std::vector<std::int16_t>{8192, -8192}));
    EXPECT_EQ(converter.carried_bytes(), 0u);
}

TEST(PacketConverter, AHoleIsSilence) {
    std::vector<std::int16_t> out;
    PacketConverter converter({SampleFormat::float32, 2, 48000});
    // A null pointer stands for a gap of that many bytes: 480 × 8 bytes give 480 silent frames,
    // 960 zero samples and zero peaks.
    const ConvertedPacket p = converter.convert(nullptr, 480 * 8, out);
    EXPECT_EQ(p.frames, 480u);
    EXPECT_EQ(out.size(), 960u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 960);
    EXPECT_EQ(p.left, 0.0f);
    EXPECT_EQ(p.right, 0.0f);

    // A hole after a partial frame completes that frame with zeros.
    PacketConverter s16({SampleFormat::s16, 2, 44100});
    const std::int16_t frame[2] = {1000, 2000};
    // An s16 stereo frame is 4 bytes, so these 2 bytes (the sample 1000) are only carried.
    s16.convert(reinterpret_cast<const std::byte*>(frame), 2, out);
    // The 6-byte gap fills the carried frame's right channel with 2 zero bytes, then adds one more
    // zero frame: 2 frames, {1000, 0, 0, 0}.
    const ConvertedPacket q = s16.convert(nullptr, 6, out);
    EXPECT_EQ(q.frames, 2u);
    EXPECT_EQ(out, (std::vector<std::int16_t>{1000, 0, 0, 0}));
}

}  // namespace
}  // namespace tavro
