/*
 * Turns an outside path into the absolute form handed to FFmpeg. ffmpeg_input runs the media
 * checks of check_input_file first, then reuses ffmpeg_output to make the path absolute.
 */
#include "core/ffmpeg_input.hpp"

#include <system_error>

#include "core/text.hpp"

namespace tavro {

Result<std::string> ffmpeg_output(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return fail(os_error_text(ec));
    return absolute.string();
}

InputResult<std::string> ffmpeg_input(const std::filesystem::path& path) {
    if (auto fit = check_input_file(path, InputKind::media); !fit) return std::unexpected(std::move(fit.error()));
    auto absolute = ffmpeg_output(path);
    // This failure is the system's and not a refusal of the file, so refused stays false.
    if (!absolute) return std::unexpected(InputFailure{.refused = false, .error = std::move(absolute.error())});
    return std::move(*absolute);
}

}  // namespace tavro
