#include "recognition/audio_extract.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <vector>

#include "core/ffmpeg_input.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConversionFailed = "FFmpeg 转码音频失败";
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

}  // namespace

Status extract_speech_audio(const fs::path& ffmpeg, std::string_view source, const fs::path& wav) {
    auto input = ffmpeg_input(fs::path(source));
    if (!input) {
        if (input.error().refused) return std::unexpected(input_error("无法读取音视频文件", std::move(input.error())));
        if (source.find(kReplacementChar) != std::string_view::npos)
            return fail("文件名不是有效的 UTF-8 编码，无法打开");
        return fail(std::string(kConversionFailed), std::move(input.error().error));
    }

    const std::vector<std::string> argv = {ffmpeg.string(), "-y", "-hide_banner", "-loglevel", "error",
                                           "-i", *input, "-vn", "-ac", "1", "-ar", "16000", wav.string()};
    auto run = run_process(argv);
    if (!run) return fail(fmt::format("启动 FFmpeg 失败 {}", path_display(ffmpeg)), run.error());
    std::error_code ec;
    if (!run->succeeded() || !fs::exists(wav, ec)) return fail(std::string(kConversionFailed), Error(lossy_utf8(run->err)));
    return {};
}

}  // namespace tavro
