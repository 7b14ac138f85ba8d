#pragma once
// Looks up and decompresses the embedded page files served on tavro://app/.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/embedded_assets.hpp"

namespace tavro {

struct PageAsset {
    std::string body;
    std::string_view content_type;
};

// The file for a request path ("/" means "/index.html"); nullopt when the
// table has no such path or its data does not decompress.
std::optional<PageAsset> load_page_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

// Content type by extension (page files and media); unknown ones are bytes.
std::string_view content_type_for(std::string_view path);

}  // namespace tavro
