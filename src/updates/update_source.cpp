/*
 * Formats size limits for messages, decides which package addresses may be fetched, and builds the
 * compiled-in update source.
 */
#include "updates/update_source.hpp"

#include "core/build_config.hpp"

#include <utility>

namespace tavro {

std::string size_limit_text(std::uint64_t bytes) {
    // Picks the largest unit that divides the size exactly: 1 << 30 gives "1 GiB", 1572864 gives
    // "1536 KiB" because it is not a whole number of MiB.
    for (const auto& [shift, unit] : {std::pair{30, " GiB"}, std::pair{20, " MiB"}, std::pair{10, " KiB"}}) {
        const std::uint64_t size = std::uint64_t{1} << shift;
        // The `bytes >= size` test keeps 0 from becoming "0 GiB"; it falls through to "0 bytes".
        if (bytes >= size && bytes % size == 0) return std::to_string(bytes / size) + unit;
    }
    return std::to_string(bytes) + " bytes";
}

bool is_allowed_package_url(std::string_view url) {
    if (url.starts_with("https://")) return true;
    for (std::string_view local : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        if (!url.starts_with(local)) continue;
        const std::string_view rest = url.substr(local.size());
        if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
    }
    return false;
}

UpdateSource UpdateSource::built_in() {
    return UpdateSource{std::string(build_config::kUpdateManifestUrl), std::string(build_config::kUpdatePublicKey)};
}

}  // namespace tavro
