/*
 * Builds FFmpeg's argument vector, runs it through run_process with the caller's stop flag, and
 * sorts the outcome into a ProcessResult or an FfmpegFailure worded by the caller's FfmpegWording.
 */
#include "core/ffmpeg_run.hpp"

#include <system_error>

#include "core/text.hpp"

namespace tavro {

namespace fs = std::filesystem;

std::string ffmpeg_start_failed_text(const fs::path& ffmpeg) { return "启动 FFmpeg 失败 " + path_display(ffmpeg); }

std::string ffmpeg_error_text(std::string_view err, std::size_t chars) {
    const std::string decoded = lossy_utf8(err);
    // Trimming comes before cutting, so leading blank lines do not use up the character budget.
    return std::string(take_chars(trim(decoded), chars));
}

bool ffmpeg_wrote(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

std::expected<ProcessResult, FfmpegFailure> run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& args,
                                                       const FfmpegWording& wording,
                                                       const std::optional<fs::path>& output,
                                                       const std::atomic<bool>* stop) {
    // FFmpeg's own path becomes argv[0], ahead of the caller's arguments.
    std::vector<std::string> argv{ffmpeg.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = run_process(argv, ProcessOptions{.stop = stop});
    if (!run) return std::unexpected(FfmpegFailure{false, Error(wording.start_failed, std::move(run.error()))});
    // When an output is named, an exit of 0 still fails if ffmpeg_wrote finds nothing there.
    if (run->succeeded() && (!output || ffmpeg_wrote(*output))) return std::move(*run);
    return std::unexpected(
        FfmpegFailure{true, wording.failed(ffmpeg_error_text(run->err, wording.detail_chars)), run->stopped});
}

}  // namespace tavro
