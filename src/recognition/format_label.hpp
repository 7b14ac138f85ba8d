#pragma once
// The short names of the requested outputs in the recognition messages.
// Note the spaces in "SRT / TXT" and none in "MD/DOCX".

#include <string_view>

namespace tavro {

// "SRT / TXT", "SRT" or "TXT" (at least one is requested).
std::string_view subtitle_format_label(bool srt, bool txt) noexcept;
// "MD/DOCX", "MD" or "DOCX" (at least one is requested).
std::string_view document_format_label(bool md, bool word) noexcept;

}  // namespace tavro
