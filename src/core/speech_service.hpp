#pragma once
// The speech service as the program uses it: the synthesis request that
// turns one text into a WAV file, and the text shown for a refused request.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http_client.hpp"

namespace tavro {

// The endpoint a command uses: the given text unless it is missing or blank
// (a non-blank one is kept exactly, surrounding blanks included), else
// `fallback` (the handle's default_endpoint of the command's route).
std::string endpoint_or_default(std::optional<std::string> endpoint, std::string_view fallback);

// Smallest answer accepted as audio: the size of a canonical WAV header.
inline constexpr std::size_t kMinWavBytes = 44;

// A client with the 1800 s limit and no proxies; "创建 HTTP 客户端失败" when
// it cannot be set up. With `abandon`, a request in flight is given up once
// it is set (the program closing).
Result<SharedHttpClient> build_http_client(AbandonFlag abandon = nullptr);

// The speed as the service receives it: the shortest decimal text that reads
// back as the same double, never in exponent form ("1", "0.7", "-1.25").
std::string speed_text(double speed);

// The four plain parts text, voice_id, language = "Chinese", speed, in this
// order. Queued synthesis appends HttpPart::text("async", "true").
std::vector<HttpPart> synthesis_form(std::string_view text, std::string_view voice_id, double speed);

// POSTs the synthesis form to `endpoint` (used exactly as given) and writes a
// 2xx answer to `path` as receive_audio_answer does: streamed to disk, checked
// as audio ("TTS 返回的音频无效：…" when it is not), renamed into place only
// then. `ffmpeg` reads the formats libsndfile does not (empty: none).
Status synthesize_to_file(const HttpClient& client, std::string_view endpoint, std::string_view text,
                          std::string_view voice_id, double speed, const std::filesystem::path& path,
                          const std::filesystem::path& ffmpeg);
// The same over a session's one connection (one thread's series of requests).
Status synthesize_to_file(HttpSession& session, std::string_view endpoint, std::string_view text,
                          std::string_view voice_id, double speed, const std::filesystem::path& path,
                          const std::filesystem::path& ffmpeg);

// "404 Not Found"; "599 <unknown status code>" for codes without a phrase.
std::string http_status_text(std::uint16_t status);

// The member "detail" of an answer that is one JSON object, as text: a string
// as it is (also an empty one), any other value as compact JSON (nested
// members in key order). None for any other answer.
std::optional<std::string> json_error_detail(std::string_view text);

// "返回 {status text}: {detail}", the detail being the answer's JSON member
// "detail" when it is not blank, else the first 400 characters of the body.
std::string service_error_detail(std::uint16_t status, std::string_view body);

}  // namespace tavro
