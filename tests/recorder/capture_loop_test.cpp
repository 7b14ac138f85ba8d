// The polling loop against a scripted stream: fragments, holes, stops and
// the WAV file it leaves.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "recorder/capture_loop.hpp"
#include "sound_kit.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

using test::TempDir;

// Hands out one scripted pass of fragments per pump; a pass may stop the loop.
class ScriptedSource final : public FragmentSource {
public:
    struct Pass {
        std::vector<std::vector<std::byte>> fragments;  // empty vector with hole_bytes: a hole
        std::size_t hole_bytes = 0;
        bool fail = false;
    };
    std::deque<Pass> passes;
    std::function<void()> on_pump;

    Status pump() override {
        if (on_pump) on_pump();
        waiting_.clear();
        hole_ = 0;
        if (passes.empty()) return {};
        Pass pass = std::move(passes.front());
        passes.pop_front();
        if (pass.fail) return fail("Entity killed (12)");
        for (auto& f : pass.fragments) waiting_.push_back(std::move(f));
        hole_ = pass.hole_bytes;
        return {};
    }
    Result<std::optional<Fragment>> peek() override {
        if (hole_ > 0) return std::optional<Fragment>(Fragment{nullptr, hole_});
        if (waiting_.empty()) return std::optional<Fragment>();
        return std::optional<Fragment>(Fragment{waiting_.front().data(), waiting_.front().size()});
    }
    Status drop() override {
        ++drops;
        if (hole_ > 0) hole_ = 0;
        else waiting_.pop_front();
        return {};
    }
    int drops = 0;

private:
    std::deque<std::vector<std::byte>> waiting_;
    std::size_t hole_ = 0;
};

std::vector<std::byte> stereo_float(std::size_t frames, float left, float right) {
    std::vector<float> values;
    for (std::size_t i = 0; i < frames; ++i) {
        values.push_back(left);
        values.push_back(right);
    }
    std::vector<std::byte> out(values.size() * 4);
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// The data length field of a canonical 44-byte header, as on disk now.
std::uint32_t header_data_bytes(const std::filesystem::path& path) {
    const std::string bytes = test::read_file(path);
    const auto at = bytes.find("data");
    if (at == std::string::npos || at + 8 > bytes.size()) return 0;
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    return size;
}

// A stereo 48 kHz recording into a fresh file, fed by a scripted source that
// asks to stop at a given pump.
struct RecordingLoop {
    TempDir dir;
    std::filesystem::path path = dir / "rec.wav";
    Result<WavWriter> writer = WavWriter::create(path, 2, 48000);
    std::atomic<std::uint64_t> frames{0};
    std::atomic<bool> stop{false};
    LevelMeter meter;
    ScriptedSource source;
    int pumps = 0;

    Status run(int stop_at_pump) {
        source.on_pump = [this, stop_at_pump] {
            if (++pumps == stop_at_pump) stop = true;
        };
        PacketConverter converter({SampleFormat::float32, 2, 48000});
        WavSink sink(*writer, frames);
        auto ran = run_capture_loop(source, converter, meter, stop, &sink, [] {});
        if (!ran) return ran;
        return writer->finish();
    }
};

TEST(CaptureLoop, HolesAreWrittenAsZerosAndCounted) {
    RecordingLoop loop;
    ASSERT_TRUE(loop.writer);
    loop.source.passes.push_back({{stereo_float(240, 0.5f, 0.25f)}, 0, false});
    loop.source.passes.push_back({{}, 480 * 8, false});
    ASSERT_TRUE(loop.run(3));
    EXPECT_EQ(loop.frames.load(), 240u + 480u);

    const test::WavContent wav = test::read_wav(loop.path);
    EXPECT_EQ(wav.frames, 720);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_EQ(wav.samples[0], 16384);
    EXPECT_EQ(wav.samples[1], 8192);
    EXPECT_EQ(std::count(wav.samples.begin() + 480, wav.samples.end(), 0), 960);
    // The hole and the empty third pass fed silence: the peak fell twice.
    EXPECT_EQ(loop.meter.levels().peak_l, 0.5f * 0.86f * 0.86f);
}

TEST(CaptureLoop, StopDuringSilenceLeavesEveryCountedFrame) {
    RecordingLoop loop;
    ASSERT_TRUE(loop.writer);
    loop.source.passes.push_back({{stereo_float(100, 0.1f, 0.1f), stereo_float(50, 0.2f, 0.2f)}, 0, false});
    // Several passes without data, then the stop request.
    ASSERT_TRUE(loop.run(6));
    EXPECT_EQ(test::read_wav(loop.path).frames, static_cast<std::int64_t>(loop.frames.load()));
    EXPECT_EQ(loop.frames.load(), 150u);  // no silence was added for the empty passes
}

TEST(CaptureLoop, HeaderIsRewrittenOnlyAfterMoreThan95999Frames) {
    TempDir dir;
    const auto path = dir / "rec.wav";
    auto writer = WavWriter::create(path, 1, 48000);
    ASSERT_TRUE(writer);
    std::atomic<std::uint64_t> frames{0};
    WavSink sink(*writer, frames);
    const std::vector<std::int16_t> chunk(95'999, 7);
    ASSERT_TRUE(sink.write(chunk, chunk.size()));
    EXPECT_EQ(header_data_bytes(path), 0u);
    const std::vector<std::int16_t> one(1, 7);
    ASSERT_TRUE(sink.write(one, 1));
    EXPECT_EQ(header_data_bytes(path), 96'000u * 2);
    ASSERT_TRUE(sink.write(chunk, chunk.size()));
    EXPECT_EQ(header_data_bytes(path), 96'000u * 2);
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(header_data_bytes(path), (96'000u + 95'999u) * 2);
}

TEST(CaptureLoop, AStreamFailureEndsTheLoopWithTheServersText) {
    std::atomic<bool> stop{false};
    LevelMeter meter;
    ScriptedSource source;
    source.passes.push_back({{stereo_float(10, 0.5f, 0.5f)}, 0, false});
    source.passes.push_back({{}, 0, true});
    PacketConverter converter({SampleFormat::float32, 2, 48000});
    const Status result = run_capture_loop(source, converter, meter, stop, nullptr, [] {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Entity killed (12)");
    EXPECT_EQ(meter.levels().peak_l, 0.5f);
}

TEST(CaptureLoop, AFragmentShorterThanAFrameIsReleasedWithoutAMeterUpdate) {
    std::atomic<bool> stop{false};
    LevelMeter meter;
    ScriptedSource source;
    auto whole = stereo_float(1, 0.5f, 0.5f);
    source.passes.push_back({{std::vector<std::byte>(whole.begin(), whole.begin() + 3)}, 0, false});
    // The stop request comes with the first pass, which still runs to its end.
    source.on_pump = [&] { stop = true; };
    PacketConverter converter({SampleFormat::float32, 2, 48000});
    ASSERT_TRUE(run_capture_loop(source, converter, meter, stop, nullptr, [] {}));
    EXPECT_EQ(source.drops, 1);
    // No update for the partial fragment; the meter saw nothing else either.
    EXPECT_EQ(meter.hold_count_l(), 0);
}

}  // namespace
}  // namespace tavro
