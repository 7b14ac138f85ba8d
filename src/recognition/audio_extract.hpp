#pragma once
// The local conversion of an audio or video file into the 16 kHz mono WAV
// that the speech service receives.

#include <atomic>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace tavro {

// Runs `ffmpeg -y -hide_banner -loglevel error -i <source> -vn -ac 1 -ar 16000 <wav>`
// (argv, stdin /dev/null, no time limit) and judges it by its exit code and
// the WAV being there. Errors: "启动 FFmpeg 失败 {program}", "FFmpeg 转码音频失败".
// Once `stop` reads true FFmpeg is killed, and the conversion fails.
//
// The source comes back from the page, so before FFmpeg sees it it must be
// an existing regular file within the media cap (core/input_file), and it is
// passed as an absolute path: FFmpeg reads "concat:…" or "http:…" as a
// protocol and "-x" as an option. Something that is there but no regular file
// (a pipe would hold FFmpeg forever) or too large ends with
// "无法读取音视频文件：{reason}". A source that is not there ends with
// "FFmpeg 转码音频失败" too, except a name holding U+FFFD, which names its
// cause: the scan lists names that are not UTF-8 in a form that no longer opens.
Status extract_speech_audio(const std::filesystem::path& ffmpeg, std::string_view source,
                            const std::filesystem::path& wav, const std::atomic<bool>* stop = nullptr);

}  // namespace tavro
