#pragma once
// The gb18030 decoder's tables, generated into gb18030_index.cpp by
// tools/gen_gb18030_index.mjs: the two-byte index (pointer -> code point) and
// the starts of the four-byte ranges below U+10000.

#include <cstddef>
#include <cstdint>

namespace tavro::gb18030 {

inline constexpr std::size_t kIndexSize = 23940;
extern const std::uint16_t kIndex[kIndexSize];

struct Range {
    std::uint32_t pointer;
    std::uint32_t code_point;
};
inline constexpr std::size_t kRangeCount = 208;
extern const Range kRanges[kRangeCount];

}  // namespace tavro::gb18030
