/*
 * UTF-8 text helpers: trimming by the Unicode White_Space set, byte-order-mark stripping, counting
 * and cutting by scalar value, validation and lossy decoding, conversion to and from UTF-32, ASCII
 * case handling and OS error texts. Two decoders serve different inputs. decode_valid assumes
 * well-formed UTF-8 and steps by the lead byte alone. decode_utf8 checks every byte and reports
 * each error through its callback. Functions that take valid UTF-8 do not check it, so bytes from
 * outside should pass through lossy_utf8 or is_valid_utf8 first.
 */
#include "core/text.hpp"

#include <cstring>

namespace tavro {

bool is_unicode_white_space(char32_t c) noexcept {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // The run U+2000 to U+200A is handled as one range rather than being listed case by
            // case.
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Decodes one scalar value from valid UTF-8 at `pos`, advancing it.
char32_t decode_valid(std::string_view s, std::size_t& pos) noexcept {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    // Length comes from the lead byte alone, with continuation bytes not examined: 0xE3 gives 3
    // and 0xF0 gives 4.
    std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    // Clamps a sequence cut off at the end of the view, so reads stay inside it.
    if (pos + len > s.size()) len = s.size() - pos;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    // Each continuation byte adds six bits. For E4 B8 AD: 0x4 becomes 0x100 | 0x38 = 0x138, then
    // 0x4E00 | 0x2D = U+4E2D.
    for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    pos += len;
    return c;
}

// Start of the last scalar value ending at `end` in valid UTF-8.
std::size_t last_char_start(std::string_view s, std::size_t end) noexcept {
    // end must be above zero. Walks back over 10xxxxxx continuation bytes to the lead byte.
    std::size_t pos = end - 1;
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

// The WHATWG UTF-8 decoder. Calls emit(code point) for every scalar value and
// emit(U+FFFD) for every error; returns false when any error occurred.
template <class Emit>
bool decode_utf8(std::string_view bytes, Emit&& emit) {
    bool clean = true;
    char32_t code_point = 0;
    int bytes_needed = 0, bytes_seen = 0;
    // lower and upper bound the next continuation byte. After E0, ED, F0 and F4 the first one is
    // narrowed to exclude overlong forms, surrogates and values above U+10FFFF.
    unsigned lower = 0x80, upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (bytes_needed == 0) {
            ++i;
            if (byte < 0x80) { emit(byte); continue; }
            if (byte >= 0xC2 && byte <= 0xDF) { bytes_needed = 1; code_point = byte & 0x1F; }
            else if (byte >= 0xE0 && byte <= 0xEF) {
                if (byte == 0xE0) lower = 0xA0;
                if (byte == 0xED) upper = 0x9F;
                bytes_needed = 2; code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0) lower = 0x90;
                if (byte == 0xF4) upper = 0x8F;
                bytes_needed = 3; code_point = byte & 0x07;
            } else { emit(U'\uFFFD'); clean = false; }
            continue;
        }
        if (byte < lower || byte > upper) {
            // the offending byte is not consumed: it starts the next sequence
            code_point = 0; bytes_needed = bytes_seen = 0; lower = 0x80; upper = 0xBF;
            emit(U'\uFFFD'); clean = false;
            continue;
        }
        ++i;
        // Only the first continuation byte gets the narrowed bounds; every later one uses the full
        // 0x80..0xBF.
        lower = 0x80; upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++bytes_seen == bytes_needed) {
            emit(code_point);
            code_point = 0; bytes_needed = bytes_seen = 0;
        }
    }
    // A sequence cut off by the end of input, such as a trailing E4 B8, yields a single U+FFFD.
    if (bytes_needed != 0) { emit(U'\uFFFD'); clean = false; }
    return clean;
}

}  // namespace

std::string_view trim_end(std::string_view text) noexcept {
    std::size_t end = text.size();
    while (end > 0) {
        // probe is a copy, so decoding leaves start untouched. end then steps back one whole
        // character for each white-space match.
        std::size_t start = last_char_start(text, end), probe = start;
        if (!is_unicode_white_space(decode_valid(text, probe))) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_unicode_white_space(decode_valid(text, next))) break;
        begin = next;
    }
    return trim_end(text.substr(begin));
}

std::string_view strip_leading_boms(std::string_view text) noexcept {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return text;
}

std::string_view strip_boms_and_trim(std::string_view text) noexcept { return trim(strip_leading_boms(text)); }

std::size_t count_chars(std::string_view text) noexcept {
    std::size_t n = 0;
    // Counts each byte that is not a continuation byte, which is one per character: "a中" is 4
    // bytes and 2 characters.
    for (char ch : text) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return n;
}

std::string_view take_chars(std::string_view text, std::size_t n) noexcept {
    std::size_t pos = 0;
    // Stops after n characters or at the end of the text; n = 0 gives an empty view.
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) decode_valid(text, pos);
    return text.substr(0, pos);
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    return decode_utf8(bytes, [](char32_t) {});
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    // The reservation is only a starting size: each U+FFFD takes 3 bytes, so output can outgrow
    // the input.
    out.reserve(bytes.size());
    decode_utf8(bytes, [&](char32_t c) { append_utf8(out, c); });
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    // Chooses the shortest form by value: U+00E9 becomes 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::u32string utf8_to_u32(std::string_view valid_utf8) {
    std::u32string out;
    // The byte count is an upper bound on the number of scalar values.
    out.reserve(valid_utf8.size());
    for (std::size_t pos = 0; pos < valid_utf8.size();) out.push_back(decode_valid(valid_utf8, pos));
    return out;
}

std::string u32_to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// native() is passed as a byte string, as it is on POSIX, and any invalid UTF-8 becomes U+FFFD.
std::string path_display(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string os_error_text(int errnum) {
    char buffer[256];
    // the GNU strerror_r returns the message, which may not be in `buffer`
    const char* message = strerror_r(errnum, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& ec) {
    // Only the system and generic categories carry errno values; codes from other categories use
    // their own message, without the suffix.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

}  // namespace tavro
