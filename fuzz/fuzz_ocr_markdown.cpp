// The clean-up of the Markdown an image-recognition answer carries (HTML
// tables to pipe tables, line breaks before numbered and lettered choices,
// blank runs collapsed). Whatever the answer holds, the result written to
// the .md file must be valid UTF-8 without three line breaks in a row.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "recognition/markdown_cleanup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string cleaned = tavro::clean_ocr_markdown(text);
    if (!tavro::is_valid_utf8(cleaned)) __builtin_trap();
    if (cleaned.find("\n\n\n") != std::string::npos) __builtin_trap();
    return 0;
}
