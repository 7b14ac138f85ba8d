// Signature and public-key texts of downloaded packages.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updates/minisign.hpp"

// Both parsers get the same bytes and their results are discarded; only crashes and sanitizer
// reports count as findings.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tavro::parse_minisign_public_key(text);
    (void)tavro::parse_minisign_signature(text);
    return 0;
}
