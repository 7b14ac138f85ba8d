#pragma once
// The program's own page: where it is loaded from, and the test that a URI
// belongs to it. Only this page may run commands and be navigated to.

#include <string_view>

namespace tavro {

inline constexpr const char* kPageOrigin = "tavro://app";
inline constexpr const char* kPageUrl = "tavro://app/index.html";

// True for a URI of the program's own page (and nothing that merely starts
// with the same letters, such as "tavro://app.evil/").
inline bool is_page_uri(const char* uri) {
    if (!uri) return false;
    const std::string_view text(uri);
    const std::string_view origin(kPageOrigin);
    return text.starts_with(origin) && (text.size() == origin.size() || text[origin.size()] == '/');
}

}  // namespace tavro
