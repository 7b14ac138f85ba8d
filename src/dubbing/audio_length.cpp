/*
 * Measures an audio file's length in seconds. libsndfile's header is tried first, giving frames
 * divided by sample rate. If libsndfile cannot open the file or its header is unusable, FFmpeg
 * copies the first audio stream to a null output, and the length is the last out_time_us of its
 * progress report. The result also tells whether the sample coding is plain PCM, float or
 * companded. The FFmpeg path always reports false.
 */
#include "dubbing/audio_length.hpp"

#include <sndfile.h>

#include <charconv>
#include <string_view>

#include "core/ffmpeg_input.hpp"
#include "core/ffmpeg_run.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDetailChars = 300;

// Only the sub-format bits are compared, so any container major format counts when its coding is
// one of these.
bool is_pcm(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return true;
        default: return false;
    }
}

std::optional<AudioLength> sndfile_length(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound) return std::nullopt;
    sf_close(sound);
    // A non-positive sample rate would divide by zero, so it falls through to FFmpeg. So do
    // negative frames. For example, 48000 frames at 16000 Hz give 3.0 seconds.
    if (info.samplerate <= 0 || info.frames < 0) return std::nullopt;
    return AudioLength{static_cast<double>(info.frames) / info.samplerate, is_pcm(info.format)};
}

// The last "out_time_us=" of FFmpeg's -progress report.
std::optional<double> last_out_time(std::string_view report) {
    constexpr std::string_view key = "out_time_us=";
    std::optional<double> seconds;
    // Every occurrence is scanned and the last one that parses wins, since the report repeats the
    // key as the copy progresses. A value that does not parse as an integer keeps the earlier
    // result. A negative value counts as 0, and "out_time_us=2500000" gives 2.5 seconds.
    for (std::size_t at = report.find(key); at != std::string_view::npos; at = report.find(key, at + 1)) {
        long long micros = 0;
        const char* begin = report.data() + at + key.size();
        const auto [end, ec] = std::from_chars(begin, report.data() + report.size(), micros);
        if (ec == std::errc{} && end != begin) seconds = static_cast<double>(micros < 0 ? 0 : micros) / 1e6;
    }
    return seconds;
}

// Demuxes the first audio stream by stream copy (as the merge reads it), no
// decoding: quick even for long files.
Result<AudioLength> ffmpeg_length(const fs::path& ffmpeg, const fs::path& file) {
    auto input = ffmpeg_output(file);
    if (!input) return std::unexpected(std::move(input.error()));
    // The decoder's own words are the error; the merge words its failure itself.
    const FfmpegWording wording{.start_failed = ffmpeg_start_failed_text(ffmpeg),
                                .failed = [](std::string detail) { return Error(std::move(detail)); },
                                .detail_chars = kDetailChars};
    // -map 0:a:0 selects the first audio stream. -c copy avoids decoding, and -f null discards the
    // output. -progress pipe:1 writes key=value lines to standard output, read back as run->out.
    auto run = run_ffmpeg(ffmpeg,
                          {"-hide_banner", "-nostdin", "-loglevel", "error", "-i", *input, "-map", "0:a:0", "-c",
                           "copy", "-f", "null", "-progress", "pipe:1", "-nostats", "-"},
                          wording);
    if (!run) return std::unexpected(std::move(run.error().error));
    const auto seconds = last_out_time(run->out);
    // No usable out_time means the length is unknown. The error is FFmpeg's standard error text,
    // cut to kDetailChars.
    if (!seconds) return fail(ffmpeg_error_text(run->err, kDetailChars));
    return AudioLength{*seconds, false};
}

}  // namespace

Result<AudioLength> audio_length(const fs::path& ffmpeg, const fs::path& file) {
    // FFmpeg is started only when libsndfile gives no length.
    if (auto counted = sndfile_length(file)) return *counted;
    return ffmpeg_length(ffmpeg, file);
}

}  // namespace tavro
