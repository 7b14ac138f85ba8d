/*
 * Builds and sends the synthesis request, and formats the text shown when the speech service
 * refuses a request. synthesis_form fixes the four form parts, with the speed written by
 * speed_text. Both synthesize_to_file overloads build the same request and wording and hand them
 * to receive_audio_answer; one uses a shared client and the other a session's connection.
 * service_error_detail decodes a refused body, prefers its JSON "detail" member through
 * json_error_detail, and otherwise uses the body's first 400 characters. The result is prefixed
 * with the status and phrase from http_status_text.
 */
#include "core/speech_service.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/audio_answer.hpp"
#include "core/json_strict_reader.hpp"
#include "core/json_value_text.hpp"
#include "core/text.hpp"

namespace tavro {

Result<SharedHttpClient> build_http_client(AbandonFlag abandon) {
    // Always uses the synthesis profile; on failure the client's error is kept as the cause under
    // a fixed message.
    auto client = make_http_client(http_profiles::synthesis, std::move(abandon));
    if (!client) return fail("创建 HTTP 客户端失败", to_error(client.error()));
    return std::move(*client);
}

std::string endpoint_or_default(std::optional<std::string> endpoint, std::string_view fallback) {
    if (endpoint && !trim(*endpoint).empty()) return std::move(*endpoint);
    return std::string(fallback);
}

std::string speed_text(double speed) {
    // NaN and the infinities get these fixed spellings before any number formatting is tried.
    if (std::isnan(speed)) return "NaN";
    if (std::isinf(speed)) return speed < 0 ? "-inf" : "inf";
    // Fixed format without a precision is the shortest text that round-trips.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, speed, std::chars_format::fixed);
    if (ec != std::errc{}) return fmt::format("{}", speed);
    return std::string(buf, end);
}

std::vector<HttpPart> synthesis_form(std::string_view text, std::string_view voice_id, double speed) {
    std::vector<HttpPart> form;
    form.push_back(HttpPart::text("text", std::string(text)));
    form.push_back(HttpPart::text("voice_id", std::string(voice_id)));
    // The language part is always "Chinese"; no caller argument changes it.
    form.push_back(HttpPart::text("language", "Chinese"));
    form.push_back(HttpPart::text("speed", speed_text(speed)));
    return form;
}

namespace {

HttpRequest synthesis_request(std::string_view endpoint, std::string_view text, std::string_view voice_id,
                              double speed) {
    return HttpRequest{HttpMethod::post, std::string(endpoint), synthesis_form(text, voice_id, speed)};
}

AudioAnswerWording synthesis_wording(std::string_view endpoint) {
    // The unreachable text includes the endpoint, so a connection failure shows which address was
    // tried.
    return {.unreachable = fmt::format("无法连接 TTS 服务：{}", endpoint),
            .unreadable = "读取 TTS 音频失败",
            .refused = "TTS ",
            .too_short = "TTS 返回的音频过短，可能不是有效 WAV",
            .invalid = "TTS 返回的音频无效"};
}

}  // namespace

Status synthesize_to_file(const HttpClient& client, std::string_view endpoint, std::string_view text,
                          std::string_view voice_id, double speed, const std::filesystem::path& path,
                          const std::filesystem::path& ffmpeg) {
    // Both overloads send an identical request with identical wording; only what carries the
    // request differs.
    return receive_audio_answer(client, synthesis_request(endpoint, text, voice_id, speed), path, ffmpeg,
                                synthesis_wording(endpoint));
}

Status synthesize_to_file(HttpSession& session, std::string_view endpoint, std::string_view text,
                          std::string_view voice_id, double speed, const std::filesystem::path& path,
                          const std::filesystem::path& ffmpeg) {
    return receive_audio_answer(session, synthesis_request(endpoint, text, voice_id, speed), path, ffmpeg,
                                synthesis_wording(endpoint));
}

// Any code not listed, such as 599, gets the placeholder phrase, so the result always has a number
// and a phrase.
std::string http_status_text(std::uint16_t status) {
    const char* phrase = nullptr;
    switch (status) {
        case 100: phrase = "Continue"; break;
        case 101: phrase = "Switching Protocols"; break;
        case 102: phrase = "Processing"; break;
        case 103: phrase = "Early Hints"; break;
        case 200: phrase = "OK"; break;
        case 201: phrase = "Created"; break;
        case 202: phrase = "Accepted"; break;
        case 203: phrase = "Non Authoritative Information"; break;
        case 204: phrase = "No Content"; break;
        case 205: phrase = "Reset Content"; break;
        case 206: phrase = "Partial Content"; break;
        case 207: phrase = "Multi-Status"; break;
        case 208: phrase = "Already Reported"; break;
        case 226: phrase = "IM Used"; break;
        case 300: phrase = "Multiple Choices"; break;
        case 301: phrase = "Moved Permanently"; break;
        case 302: phrase = "Found"; break;
        case 303: phrase = "See Other"; break;
        case 304: phrase = "Not Modified"; break;
        case 305: phrase = "Use Proxy"; break;
        case 307: phrase = "Temporary Redirect"; break;
        case 308: phrase = "Permanent Redirect"; break;
        case 400: phrase = "Bad Request"; break;
        case 401: phrase = "Unauthorized"; break;
        case 402: phrase = "Payment Required"; break;
        case 403: phrase = "Forbidden"; break;
        case 404: phrase = "Not Found"; break;
        case 405: phrase = "Method Not Allowed"; break;
        case 406: phrase = "Not Acceptable"; break;
        case 407: phrase = "Proxy Authentication Required"; break;
        case 408: phrase = "Request Timeout"; break;
        case 409: phrase = "Conflict"; break;
        case 410: phrase = "Gone"; break;
        case 411: phrase = "Length Required"; break;
        case 412: phrase = "Precondition Failed"; break;
        case 413: phrase = "Payload Too Large"; break;
        case 414: phrase = "URI Too Long"; break;
        case 415: phrase = "Unsupported Media Type"; break;
        case 416: phrase = "Range Not Satisfiable"; break;
        case 417: phrase = "Expectation Failed"; break;
        case 418: phrase = "I'm a teapot"; break;
        case 421: phrase = "Misdirected Request"; break;
        case 422: phrase = "Unprocessable Entity"; break;
        case 423: phrase = "Locked"; break;
        case 424: phrase = "Failed Dependency"; break;
        case 425: phrase = "Too Early"; break;
        case 426: phrase = "Upgrade Required"; break;
        case 428: phrase = "Precondition Required"; break;
        case 429: phrase = "Too Many Requests"; break;
        case 431: phrase = "Request Header Fields Too Large"; break;
        case 451: phrase = "Unavailable For Legal Reasons"; break;
        case 500: phrase = "Internal Server Error"; break;
        case 501: phrase = "Not Implemented"; break;
        case 502: phrase = "Bad Gateway"; break;
        case 503: phrase = "Service Unavailable"; break;
        case 504: phrase = "Gateway Timeout"; break;
        case 505: phrase = "HTTP Version Not Supported"; break;
        case 506: phrase = "Variant Also Negotiates"; break;
        case 507: phrase = "Insufficient Storage"; break;
        case 508: phrase = "Loop Detected"; break;
        case 510: phrase = "Not Extended"; break;
        case 511: phrase = "Network Authentication Required"; break;
        default: phrase = "<unknown status code>"; break;
    }
    return fmt::format("{} {}", status, phrase);
}

std::optional<std::string> json_error_detail(std::string_view text) {
    // The strict reader decides what counts as one JSON value: it refuses a
    // leading byte-order mark and anything after the value, and stops at 128
    // levels of nesting, so a hostile body cannot exhaust the stack while its
    // detail is written back. nlohmann then gives the value with the last of
    // repeated keys and members in key order.
    const auto checked = json::parse_document(text);
    // A body that fails the strict check, or has content after its value, gives no detail, and the
    // caller falls back to the raw body.
    if (!checked || checked->trailing) return std::nullopt;
    // The parse does not throw; a failed parse yields a value that is not an object, which gives
    // no detail below.
    const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("detail");
    if (it == value.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // A non-string detail, such as an array or an object, is written as compact JSON instead of
    // being dropped.
    return compact_json_text(*it);
}

std::string service_error_detail(std::uint16_t status, std::string_view body) {
    // The body is decoded first, so invalid bytes inside a JSON answer become
    // U+FFFD in its detail instead of spoiling the whole answer.
    const std::string text = lossy_utf8(body);
    auto detail = json_error_detail(text);
    // A blank detail counts as missing. With status 500 and body {"detail": "  "}, the text shows
    // "500 Internal Server Error" followed by the body's own first 400 characters.
    if (!detail || trim(*detail).empty()) detail = std::string(take_chars(text, 400));
    return fmt::format("返回 {}: {}", http_status_text(status), *detail);
}

}  // namespace tavro
