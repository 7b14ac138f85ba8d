/*
 * Decodes imported text bytes into UTF-8 without ever failing. decode_text_bytes picks the
 * encoding from byte-order marks, passes valid UTF-8 through unchanged and hands everything else
 * to the GB18030 decoder. The two UTF-16 decoders share one loop that pairs surrogates. Every
 * malformed sequence adds one U+FFFD through append_utf8, and decoding resumes at a byte chosen so
 * that valid text after it is not swallowed.
 */
#include "dubbing/text_decode.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/text.hpp"
#include "dubbing/gb18030_index.hpp"

namespace tavro {

namespace {

constexpr char32_t kReplacement = U'\uFFFD';

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    // Two input bytes give at most three UTF-8 bytes, and a surrogate pair's four bytes give four,
    // so this reserve fits the usual result.
    out.reserve(bytes.size() * 3 / 2);
    std::optional<char16_t> lead_surrogate;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        const char16_t unit = big_endian ? static_cast<char16_t>((b0 << 8) | b1)
                                         : static_cast<char16_t>((b1 << 8) | b0);
        if (lead_surrogate) {
            const char16_t lead = *lead_surrogate;
            lead_surrogate.reset();
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            // the unit after a lone lead surrogate is decoded on its own
            append_utf8(out, kReplacement);
        }
        // A lead surrogate is held until the next unit arrives; a trail surrogate with no lead
        // before it is an error on its own.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead_surrogate = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, unit);
        }
    }
    // an odd trailing byte or an unfinished surrogate pair is one error
    if (lead_surrogate || i < bytes.size()) append_utf8(out, kReplacement);
    return out;
}

// The code point of a four-byte gb18030 pointer, or none.
std::optional<char32_t> ranges_code_point(std::uint32_t pointer) {
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return std::nullopt;
    if (pointer == 7457) return U'\uE7C7';
    // Example: pointer 189010 gives U+1000A.
    if (pointer >= 189000) return static_cast<char32_t>(0x10000 + pointer - 189000);
    const auto* end = gb18030::kRanges + gb18030::kRangeCount;
    // upper_bound finds the first range that starts after the pointer, so the range before it
    // holds the pointer, and the code point is that range's start plus the offset into it.
    const auto* after = std::upper_bound(gb18030::kRanges, end, pointer,
                                         [](std::uint32_t p, const gb18030::Range& r) { return p < r.pointer; });
    const auto& range = *(after - 1);  // pointer 0 starts the first range
    return static_cast<char32_t>(range.code_point + (pointer - range.pointer));
}

bool in(unsigned char byte, unsigned lo, unsigned hi) { return byte >= lo && byte <= hi; }

}  // namespace

std::string decode_utf16le(std::string_view bytes) { return decode_utf16(bytes, false); }
std::string decode_utf16be(std::string_view bytes) { return decode_utf16(bytes, true); }

std::string decode_gb18030(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    unsigned char first = 0, second = 0, third = 0;
    // Bytes that an error hands back to the stream are read again before the
    // rest of the input (at most three at a time, plus what was still queued).
    unsigned char pending[8];
    std::size_t pending_count = 0, pending_pos = 0;
    std::size_t i = 0;
    // Bytes handed back go in front of any still queued, so an error inside re-read bytes keeps
    // the original byte order.
    auto push_back_bytes = [&](std::initializer_list<unsigned char> list) {
        unsigned char queued[8];
        std::size_t n = 0;
        for (unsigned char b : list) queued[n++] = b;
        for (std::size_t k = pending_pos; k < pending_count; ++k) queued[n++] = pending[k];
        std::copy(queued, queued + n, pending);
        pending_count = n;
        pending_pos = 0;
    };
    // An invalid sequence is one error; the bytes after its lead are read again.
    auto reject = [&](std::initializer_list<unsigned char> again) {
        first = second = third = 0;
        append_utf8(out, kReplacement);
        push_back_bytes(again);
    };
    while (true) {
        unsigned char byte;
        if (pending_pos < pending_count) {
            byte = pending[pending_pos++];
            if (pending_pos == pending_count) pending_count = pending_pos = 0;
        } else if (i < bytes.size()) {
            byte = static_cast<unsigned char>(bytes[i++]);
        } else {
            break;
        }

        if (third != 0) {
            if (!in(byte, 0x30, 0x39)) {
                // The second byte is a digit here, so after the replacement it comes back out as
                // ASCII.
                reject({second, third, byte});
                continue;
            }
            // Example: 81 30 81 30 gives ((0*10+0)*126+0)*10+0 = 0, and 90 30 81 30 gives
            // ((15*10+0)*126+0)*10+0 = 189000.
            const std::uint32_t pointer =
                ((static_cast<std::uint32_t>(first - 0x81) * 10 + (second - 0x30)) * 126 + (third - 0x81)) * 10 +
                (byte - 0x30);
            first = second = third = 0;
            // a well-formed sequence without a code point is one error: its
            // bytes are not read again
            append_utf8(out, ranges_code_point(pointer).value_or(kReplacement));
            continue;
        }
        if (second != 0) {
            // A digit in second place commits the decoder to a four-byte sequence, which a third
            // byte outside 81..FE ends here.
            if (in(byte, 0x81, 0xFE)) {
                third = byte;
                continue;
            }
            reject({second, byte});
            continue;
        }
        if (first != 0) {
            if (in(byte, 0x30, 0x39)) {
                second = byte;
                continue;
            }
            const unsigned char lead = first;
            first = 0;
            // Trail bytes 40..7E and 80..FE form one run of 190 slots that skips 7F: lead 81 with
            // trail 40 is index 0, and lead 81 with trail 80 is index 63.
            const unsigned offset = byte < 0x7F ? 0x40 : 0x41;
            if (in(byte, 0x40, 0x7E) || in(byte, 0x80, 0xFE)) {
                const std::size_t pointer = static_cast<std::size_t>(lead - 0x81) * 190 + (byte - offset);
                const char32_t code_point = gb18030::kIndex[pointer];
                // A zero entry in kIndex marks a pair with no mapping, and the pair falls through
                // to the error.
                if (code_point != 0) {
                    append_utf8(out, code_point);
                    continue;
                }
            }
            append_utf8(out, kReplacement);
            // Only an ASCII trail byte is read again; a high trail byte is consumed along with the
            // error.
            if (byte < 0x80) push_back_bytes({byte});
            continue;
        }
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
        } else if (byte == 0x80) {
            // A lone 80 byte decodes to the euro sign.
            append_utf8(out, U'\u20AC');
        } else if (in(byte, 0x81, 0xFE)) {
            first = byte;
        } else {
            append_utf8(out, kReplacement);
        }
    }
    // Input that ends inside a sequence adds one replacement, however many bytes that sequence
    // had.
    if (first != 0 || second != 0 || third != 0) append_utf8(out, kReplacement);
    return out;
}

std::string decode_text_bytes(std::string_view bytes) {
    auto starts_with = [](std::string_view b, std::string_view mark) { return b.substr(0, mark.size()) == mark; };
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF", kLeBom = "\xFF\xFE", kBeBom = "\xFE\xFF";

    // After a UTF-8 or UTF-16LE mark, a second mark decides the encoding.
    auto decode_after_first_mark = [&](std::string_view rest, bool utf16le_default) -> std::string {
        if (starts_with(rest, kUtf8Bom)) return lossy_utf8(rest.substr(3));
        if (starts_with(rest, kLeBom)) return decode_utf16le(rest.substr(2));
        if (starts_with(rest, kBeBom)) return decode_utf16be(rest.substr(2));
        return utf16le_default ? decode_utf16le(rest) : lossy_utf8(rest);
    };

    // Marks are tested before the UTF-8 check, so a marked file never passes through with its
    // mark. The UTF-8 check comes before GB18030, so ASCII-only input is returned unchanged.
    if (starts_with(bytes, kUtf8Bom)) return decode_after_first_mark(bytes.substr(3), false);
    if (starts_with(bytes, kLeBom)) return decode_after_first_mark(bytes.substr(2), true);
    if (starts_with(bytes, kBeBom)) return decode_utf16be(bytes.substr(2));
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return decode_gb18030(bytes);
}

}  // namespace tavro
