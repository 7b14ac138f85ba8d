#pragma once
// The one way the program runs FFmpeg: an argument vector (never a shell),
// stdin /dev/null, no time limit (a caller may pass a stop flag), both
// outputs captured. A run counts as done
// when FFmpeg exits 0 and, where the caller names one, its output file is
// there afterwards: FFmpeg can exit 0 having written nothing.
//
// What a failure says is the caller's own wording: the page shows those texts
// as they are, and each feature words its FFmpeg failures its own way.

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/process.hpp"

namespace tavro {

struct FfmpegWording {
    // The message when FFmpeg cannot be started; the system's reason becomes
    // its cause.
    std::string start_failed;
    // The error of a run that ended badly, made from FFmpeg's error output
    // (ffmpeg_error_text, cut to `detail_chars`; blank when it wrote none).
    std::function<Error(std::string detail)> failed;
    std::size_t detail_chars = 500;
};

// "启动 FFmpeg 失败 {ffmpeg}": how most callers word a start failure.
std::string ffmpeg_start_failed_text(const std::filesystem::path& ffmpeg);

// FFmpeg's error output as a message shows it: decoded as UTF-8 (an invalid
// byte becomes U+FFFD), trimmed, its first `chars` characters.
std::string ffmpeg_error_text(std::string_view err, std::size_t chars);

// Whether FFmpeg left something at `path`: the path can be looked up (a
// dangling link, or a folder we may not search, reads as nothing).
bool ffmpeg_wrote(const std::filesystem::path& path);

// Why a run failed: FFmpeg could not be started (`error` is start_failed with
// the system's reason as cause), or it ran and did not succeed (`error` is
// failed(detail)); `stopped` when the stop flag ended it.
struct FfmpegFailure {
    bool started = false;
    Error error;
    bool stopped = false;
};

// Runs `ffmpeg args...` and answers what it wrote when the run is done (see
// the top). Once `stop` reads true, FFmpeg is killed and the run fails.
std::expected<ProcessResult, FfmpegFailure> run_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                                 const FfmpegWording& wording,
                                 const std::optional<std::filesystem::path>& output = std::nullopt,
                                 const std::atomic<bool>* stop = nullptr);

}  // namespace tavro
