/*
 * Picks the label for the requested output formats; with neither requested, the second name ("TXT"
 * or "DOCX") comes back.
 */
#include "recognition/format_label.hpp"

namespace tavro {

std::string_view subtitle_format_label(bool srt, bool txt) noexcept {
    if (srt && txt) return "SRT / TXT";
    return srt ? "SRT" : "TXT";
}

std::string_view document_format_label(bool md, bool word) noexcept {
    if (md && word) return "MD/DOCX";
    return md ? "MD" : "DOCX";
}

}  // namespace tavro
