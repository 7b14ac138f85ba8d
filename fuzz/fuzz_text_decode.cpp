// Imported text files: every decoder must give valid UTF-8 for any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text.hpp"
#include "dubbing/text_decode.hpp"

namespace {
// Traps instead of returning, so the fuzzer keeps any input whose decoded text is not valid UTF-8
// as a crash.
void require_utf8(const std::string& text) {
    if (!tavro::is_valid_utf8(text)) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Every decoder gets the same raw bytes, so odd lengths reach the UTF-16 decoders too.
    require_utf8(tavro::decode_text_bytes(bytes));
    require_utf8(tavro::decode_utf16le(bytes));
    require_utf8(tavro::decode_utf16be(bytes));
    require_utf8(tavro::decode_gb18030(bytes));
    require_utf8(tavro::lossy_utf8(bytes));
    return 0;
}
