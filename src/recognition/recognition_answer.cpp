/*
 * The answer body is decoded and stripped once; that cleaned text then feeds the status check, the
 * error detail and the mismatch preview.
 */
#include "recognition/recognition_answer.hpp"

#include <fmt/format.h>

#include "core/speech_service.hpp"
#include "core/text.hpp"
#include "recognition/charset_text.hpp"

namespace tavro {

std::string clean_answer_text(const HttpResponse& response) {
    const std::string text = decode_body_text(response.body, response.content_type);
    // Stripping happens after decoding, so a BOM in any declared charset is removed.
    return std::string(strip_boms_and_trim(text));
}

std::string recognition_error_detail(std::string_view cleaned) {
    if (auto detail = json_error_detail(cleaned)) return std::move(*detail);
    // Without a JSON detail, only the first 400 characters are shown, so a long error page reports
    // just its start.
    return std::string(take_chars(cleaned, 400));
}

Status check_answer_status(std::string_view service, std::uint16_t status, std::string_view cleaned) {
    if (is_success(status)) return {};
    return fail(fmt::format("{} 返回 {}: {}", service, http_status_text(status), recognition_error_detail(cleaned)));
}

std::string answer_mismatch_text(std::string_view service, const Error& first_error, std::string_view cleaned) {
    // The first parse's error is reported, not the repair attempt's, followed by a preview of at
    // most 1200 characters.
    return fmt::format("{} 返回字段格式不匹配：{}；返回预览：{}", service, first_error.message(), take_chars(cleaned, 1200));
}

}  // namespace tavro
