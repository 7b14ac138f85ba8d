#pragma once
// How an audio answer of the speech service enters the program: streamed
// into a temporary file beside its destination (never held in memory, a
// 500 MiB answer costs the program a libcurl buffer), checked as audio the
// merge can read (check_audio_file), and only then renamed into place. An
// answer that fails any of this is a failed request and leaves nothing on
// disk.

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/http_client.hpp"

namespace tavro {

// A 2xx audio answer may be this long; its body goes to disk as it arrives.
inline constexpr std::uint64_t kAudioAnswerLimit = kAudioBodyLimit;
// Any other answer is read into memory for its error text, up to this much.
inline constexpr std::size_t kAudioErrorBodyLimit = std::size_t{1} << 20;

// How one kind of audio answer words its failures.
struct AudioAnswerWording {
    std::string unreachable;  // no answer came: "无法连接 TTS 服务：{endpoint}" (the client's text is the cause)
    std::string unreadable;   // the body broke off or passed the cap: "读取 TTS 音频失败"
    std::string refused;      // a status outside 2xx, before service_error_detail: "TTS "
    std::string too_short;    // under a WAV header's 44 bytes: "TTS 返回的音频过短，可能不是有效 WAV"
    std::string invalid;      // the body is not audio: "TTS 返回的音频无效"
    // The design's wording: "{unreachable}{client text}", and a broken body
    // as the client's text alone (`unreadable` unused).
    bool quote_client_text = false;
};

// Sends `request` and writes a 2xx answer to `path`, creating its folder.
// Failures: "{unreachable}", "{unreadable}" (also an answer sent compressed,
// which the client never asks for), "{refused}{service_error_detail}",
// "{too_short}", "{invalid}：{the check's problem}", the system text when the folder cannot
// be made, and "写入音频失败 {path}" when the file cannot be written.
// `ffmpeg` reads the formats libsndfile does not (empty: none).
Status receive_audio_answer(const HttpClient& client, HttpRequest request, const std::filesystem::path& path,
                            const std::filesystem::path& ffmpeg, const AudioAnswerWording& wording);
// The same over a session's one connection.
Status receive_audio_answer(HttpSession& session, HttpRequest request, const std::filesystem::path& path,
                            const std::filesystem::path& ffmpeg, const AudioAnswerWording& wording);

}  // namespace tavro
