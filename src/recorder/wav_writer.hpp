#pragma once
// A 16-bit PCM RIFF WAVE file being written, through libsndfile. The header's
// length fields are brought up to date by flush() and finish(); a writer that
// is destroyed without finish() closes (and so finalises) the file itself.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "core/error.hpp"

struct sf_private_tag;

namespace tavro {

class WavWriter {
public:
    // Creates (or truncates) the file. The error is libsndfile's own text.
    static Result<WavWriter> create(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate);

    WavWriter(WavWriter&&) noexcept = default;
    WavWriter& operator=(WavWriter&&) noexcept = default;
    ~WavWriter() = default;

    // Interleaved samples, whole frames. The error is libsndfile's own text.
    Status write(std::span<const std::int16_t> samples);
    // Rewrites the header's lengths now; a failure is ignored, the next
    // flush or finish tries again.
    void flush();
    // Flushes and closes: "写入 WAV 结束失败" with libsndfile's text as cause.
    Status finish();

private:
    struct Closer {
        void operator()(sf_private_tag* file) const;
    };
    explicit WavWriter(sf_private_tag* file) : file_(file) {}

    std::unique_ptr<sf_private_tag, Closer> file_;
};

// The length of a finished WAV file in seconds, or nothing when libsndfile
// cannot read it.
std::optional<double> wav_duration_seconds(const std::filesystem::path& path);

}  // namespace tavro
