#pragma once
// Reading a recognition answer (speech or image): the body as cleaned text,
// the detail of a refused request, and the parse with the literal-notation
// repair as a second try. The texts name the service ("ASR" or "OCR").

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "recognition/literal_json.hpp"

namespace tavro {

// The answer body decoded in its declared charset, every U+FEFF at its start
// removed, then trimmed of white space.
std::string clean_answer_text(const HttpResponse& response);

// The member "detail" of a JSON object answer (a string as it is, also an
// empty one; any other value as compact JSON), else the first 400 characters
// of the cleaned body. Unlike service_error_detail, a blank detail is kept.
std::string recognition_error_detail(std::string_view cleaned);

// "{service} 返回 {status}: {detail}" for an answer outside 200..299, none otherwise.
Status check_answer_status(std::string_view service, std::uint16_t status, std::string_view cleaned);

// "{service} 返回字段格式不匹配：{first error}；返回预览：{first 1200 characters}"
std::string answer_mismatch_text(std::string_view service, const Error& first_error, std::string_view cleaned);

// Parses the cleaned body with `read`; when that fails, once more after
// normalize_python_literal_json. The error reports the first attempt.
template <class Reader>
auto parse_recognition_answer(std::string_view service, std::string_view cleaned, Reader read)
    -> decltype(read(cleaned)) {
    auto first = read(cleaned);
    if (first) return first;
    if (const auto repaired = normalize_python_literal_json(cleaned)) {
        auto second = read(*repaired);
        if (second) return second;
    }
    return fail(answer_mismatch_text(service, first.error(), cleaned));
}

}  // namespace tavro
