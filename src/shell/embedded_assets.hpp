#pragma once
// The page built into the program: one Brotli-compressed entry per file,
// keyed by request path ("/index.html", "/assets/index-1a2b.js"), sorted by
// path. The table source is generated at build time by tools/embed_assets.

#include <cstddef>
#include <span>
#include <string_view>

namespace tavro {

struct EmbeddedAsset {
    std::string_view path;
    std::span<const unsigned char> brotli;
    std::size_t size;  // decompressed size
};

std::span<const EmbeddedAsset> embedded_assets();

}  // namespace tavro
