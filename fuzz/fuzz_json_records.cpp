// The strict JSON reader and every record reader of a file or a service answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_describe.hpp"
#include "core/json_strict_reader.hpp"
#include "core/record_readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto parsed = tavro::json::parse_document(text); parsed) (void)tavro::json::describe(parsed->root);
    (void)tavro::read_voice_meta_file(text);
    (void)tavro::read_tts_design_config(text);
    (void)tavro::read_design_drafts_file(text);
    (void)tavro::read_ocr_response(text);
    (void)tavro::read_asr_response(text);
    (void)tavro::read_async_task_info(text);
    return 0;
}
