/*
 * Maps a path's extension to a MIME type from a fixed table, and serves page files from a table of
 * Brotli-compressed embedded assets looked up by binary search on path. A request for the root is
 * served as /index.html.
 */
#include "shell/page_assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

#include "core/text.hpp"

namespace tavro {

std::string_view content_type_for(std::string_view path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // A dot before the last slash belongs to a folder name, so /a.b/c has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    // Extensions match case-insensitively, so photo.JPG gives image/jpeg.
    const std::string ext = ascii_lower(path.substr(dot + 1));
    struct Type {
        std::string_view ext, type;
    };
    static constexpr Type types[] = {
        {"html", "text/html; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
        {"json", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"},
        {"ico", "image/x-icon"}, {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"},
        {"wasm", "application/wasm"}, {"txt", "text/plain; charset=utf-8"}, {"bmp", "image/bmp"},
        {"wav", "audio/wav"}, {"mp3", "audio/mpeg"}, {"flac", "audio/flac"}, {"ogg", "audio/ogg"},
        {"opus", "audio/ogg"}, {"m4a", "audio/mp4"}, {"aac", "audio/aac"}, {"mp4", "video/mp4"},
        {"webm", "video/webm"}, {"mkv", "video/x-matroska"},
    };
    for (const auto& t : types)
        if (t.ext == ext) return t.type;
    return "application/octet-stream";
}

std::optional<PageAsset> load_page_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
    if (request_path.empty() || request_path == "/") request_path = "/index.html";
    // lower_bound needs the table sorted by path. A missing path lands on a different entry or the
    // end and is rejected below.
    const auto it = std::lower_bound(table.begin(), table.end(), request_path,
                                     [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    if (it == table.end() || it->path != request_path) return std::nullopt;

    PageAsset asset;
    // The body is sized to the recorded uncompressed size up front. A decode that fails or yields
    // any other length returns nothing rather than a truncated asset.
    asset.body.resize(it->size);
    size_t decoded = it->size;
    if (BrotliDecoderDecompress(it->brotli.size(), it->brotli.data(), &decoded,
                                reinterpret_cast<uint8_t*>(asset.body.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != it->size)
        return std::nullopt;
    asset.content_type = content_type_for(request_path);
    return asset;
}

}  // namespace tavro
