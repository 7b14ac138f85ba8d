// The sentence splitter keeps every non-blank character of its input, in
// order, and never answers an empty piece.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "dubbing/sentence_split.hpp"

namespace {
std::u32string non_blank(std::string_view text) {
    std::u32string kept;
    for (char32_t c : tavro::utf8_to_u32(text))
        if (!tavro::is_unicode_white_space(c)) kept.push_back(c);
    return kept;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = tavro::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto pieces = tavro::split_sentences(text);
    std::string joined;
    for (const std::string& piece : pieces) {
        if (piece.empty() || !tavro::is_valid_utf8(piece)) __builtin_trap();
        joined += piece;
    }
    if (non_blank(joined) != non_blank(text)) __builtin_trap();
    return 0;
}
