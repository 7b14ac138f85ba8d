/*
 * Prepares a media path supplied by the page with ffmpeg_input, then runs FFmpeg on it to write a
 * mono 16 kHz WAV. Each failure becomes a message for the user.
 */
#include "recognition/audio_extract.hpp"

#include <string>

#include "core/ffmpeg_input.hpp"
#include "core/ffmpeg_run.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConversionFailed = "FFmpeg 转码音频失败";
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

}  // namespace

Status extract_speech_audio(const fs::path& ffmpeg, std::string_view source, const fs::path& wav,
                            const std::atomic<bool>* stop) {
    auto input = ffmpeg_input(fs::path(source));
    if (!input) {
        // A refusal is tested before the U+FFFD check, so an oversize or non-regular file reports
        // its reason even when its name holds the replacement character.
        if (input.error().refused) return std::unexpected(input_error("无法读取音视频文件", std::move(input.error())));
        if (source.find(kReplacementChar) != std::string_view::npos)
            return fail("文件名不是有效的 UTF-8 编码，无法打开");
        return fail(std::string(kConversionFailed), std::move(input.error().error));
    }

    const FfmpegWording wording{
        .start_failed = ffmpeg_start_failed_text(ffmpeg),
        .failed = [](std::string detail) { return Error(std::string(kConversionFailed), Error(std::move(detail))); }};
    // FFmpeg receives *input, the path that ffmpeg_input returned, not source as given.
    auto run = run_ffmpeg(ffmpeg, {"-y", "-hide_banner", "-loglevel", "error", "-i", *input, "-vn", "-ac", "1", "-ar",
                                   "16000", wav.string()},
                          wording, wav, stop);
    if (!run) return std::unexpected(std::move(run.error().error));
    return {};
}

}  // namespace tavro
