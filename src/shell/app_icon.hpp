#pragma once
// The window icon compiled into the program: 128x128 raw RGBA pixels, made
// at build time by tools/draw_icon.

#include <cstddef>

namespace tavro {

inline constexpr int kAppIconSide = 128;
inline constexpr std::size_t kAppIconBytes = kAppIconSide * kAppIconSide * 4;  // 65,536
extern const unsigned char kAppIconRgba[kAppIconBytes];

}  // namespace tavro
