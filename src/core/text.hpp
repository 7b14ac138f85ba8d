#pragma once
// Text helpers shared by every subsystem. Strings are UTF-8; "characters"
// are Unicode scalar values, never bytes or UTF-16 units.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tavro {

// The Unicode White_Space property (std::isspace and iswspace miss U+0085,
// U+00A0, U+202F, U+3000 and others).
bool is_unicode_white_space(char32_t c) noexcept;

// Removes White_Space characters from both ends of valid UTF-8 text.
std::string_view trim(std::string_view text) noexcept;
// Removes White_Space characters from the end of valid UTF-8 text only.
std::string_view trim_end(std::string_view text) noexcept;

// Removes every UTF-8 byte-order mark at the start: services put one, or
// more, before an answer now and then, and U+FEFF is no White_Space.
std::string_view strip_leading_boms(std::string_view text) noexcept;
// An answer as it is read: leading byte-order marks removed, then trimmed.
std::string_view strip_boms_and_trim(std::string_view text) noexcept;

// Number of scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view text) noexcept;

// The first `n` scalar values of valid UTF-8 text (all of it when shorter).
std::string_view take_chars(std::string_view text, std::size_t n) noexcept;

bool is_valid_utf8(std::string_view bytes) noexcept;

// Decodes bytes as UTF-8, replacing each maximal ill-formed subsequence with
// U+FFFD (the WHATWG decoder's rule).
std::string lossy_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t c);
std::u32string utf8_to_u32(std::string_view valid_utf8);
std::string u32_to_utf8(std::u32string_view text);

// ASCII-only lower-casing; other bytes are left as they are.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

// A path as text the user can read: invalid UTF-8 becomes U+FFFD.
std::string path_display(const std::filesystem::path& path);

// "<system message> (os error N)" for an errno value or an error code.
std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

}  // namespace tavro
