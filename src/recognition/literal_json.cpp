/*
 * Rewrites Python-style dictionary text into JSON by plain string replacement. A helper
 * substitutes every occurrence, and the entry point chains those substitutions in a fixed order.
 */
#include "recognition/literal_json.hpp"

#include "core/text.hpp"

namespace tavro {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    // The search resumes after each hit, so matches never overlap and inserted text is never
    // searched again: "aaa" with "aa" gives one replacement.
    for (std::size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
        out.append(text, start, at - start);
        out += to;
    }
    out.append(text, start);
    return out;
}

}  // namespace

std::optional<std::string> normalize_python_literal_json(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.size() < 2) return std::nullopt;
    if (!trimmed.starts_with("{'") && !(trimmed.size() > 2 && trimmed.starts_with("[{'"))) return std::nullopt;

    // The order matters: escaped apostrophes are parked before the quotes
    // turn and brought back (without their backslash) afterwards.
    constexpr std::string_view kParked = "__TAVRO_ASR_ESCAPED_SINGLE_QUOTE__";
    std::string out = replace_all(std::string(trimmed), "\\'", kParked);
    out = replace_all(std::move(out), "'", "\"");
    out = replace_all(std::move(out), kParked, "'");
    // Only the form with a colon and a space is rewritten, so a True inside a list, or after ":"
    // with no space, stays as it is.
    out = replace_all(std::move(out), ": True", ": true");
    out = replace_all(std::move(out), ": False", ": false");
    out = replace_all(std::move(out), ": None", ": null");
    return out;
}

}  // namespace tavro
