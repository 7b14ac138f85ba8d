#pragma once
// Turning the bytes of an imported text file into UTF-8 text. The decoders
// follow the WHATWG Encoding Standard: malformed input becomes U+FFFD and
// never fails. (glibc iconv, Python and ICU recover differently from
// malformed input, so they are not used.)

#include <string>
#include <string_view>

namespace tavro {

// Byte-order mark sniffing, then UTF-8, UTF-16LE/BE or GBK:
//  - EF BB BF or FF FE: dropped; a second mark right after decides the
//    encoding (and is dropped), otherwise UTF-8 or UTF-16LE respectively;
//  - FE FF: dropped, the rest is UTF-16BE (no second-mark check);
//  - no mark: the bytes as they are when valid UTF-8, otherwise GBK.
std::string decode_text_bytes(std::string_view bytes);

std::string decode_utf16le(std::string_view bytes);
std::string decode_utf16be(std::string_view bytes);
// The WHATWG "gbk" decoder, which is the gb18030 decoder.
std::string decode_gb18030(std::string_view bytes);

}  // namespace tavro
