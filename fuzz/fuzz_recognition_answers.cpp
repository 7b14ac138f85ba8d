// What a recognition service answers (speech and image): the body decoded in
// its declared charset, the detail of a refused answer, the status check, the
// repair of single-quoted dictionary notation and the two answer readers
// with that repair as their second try. Every text shown to the user must be
// valid UTF-8.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/record_readers.hpp"
#include "core/text.hpp"
#include "recognition/literal_json.hpp"
#include "recognition/recognition_answer.hpp"

namespace {

void require_utf8(std::string_view text) {
    if (!tavro::is_valid_utf8(text)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // the first byte picks the declared charset, the next two the status
    static constexpr std::array<std::string_view, 6> kTypes = {
        "", "application/json", "application/json; charset=utf-8", "text/plain; charset=gbk",
        "text/plain; charset=GB18030", "application/json; charset=big5"};
    tavro::HttpResponse response;
    response.content_type = kTypes[data[0] % kTypes.size()];
    response.status = static_cast<std::uint16_t>((data[1] << 8 | data[2]) % 600);
    response.body.assign(reinterpret_cast<const char*>(data + 3), size - 3);

    const std::string cleaned = tavro::clean_answer_text(response);
    require_utf8(cleaned);
    require_utf8(tavro::recognition_error_detail(cleaned));
    if (auto checked = tavro::check_answer_status("ASR", response.status, cleaned); !checked)
        require_utf8(checked.error().message());

    if (const auto repaired = tavro::normalize_python_literal_json(cleaned)) {
        // the rewrite only swaps ASCII for ASCII
        require_utf8(*repaired);
        if (repaired->size() > cleaned.size()) __builtin_trap();
    }
    if (auto asr = tavro::parse_recognition_answer("ASR", cleaned, tavro::read_asr_response); !asr)
        require_utf8(asr.error().message());
    if (auto ocr = tavro::parse_recognition_answer("OCR", cleaned, tavro::read_ocr_response); !ocr)
        require_utf8(ocr.error().message());
    // the repair also meets bodies that are not valid UTF-8 when a caller skips decoding
    (void)tavro::normalize_python_literal_json(response.body);
    return 0;
}
