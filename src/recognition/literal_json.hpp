#pragma once
// Repair of recognition answers written in single-quoted dictionary notation
// ({'text': 'ok', 'segments': [], 'final': True}). A textual rewrite, not a
// parser: the result is not guaranteed to be JSON, and text inside values is
// rewritten too (": True" in recognized speech becomes ": true"; an
// apostrophe inside a double-quoted value breaks the result, which then fails
// the caller's second parse with a visible message).

#include <optional>
#include <string>
#include <string_view>

namespace tavro {

// The trimmed text rewritten into JSON form, or none when it does not start
// with "{'" (or, when longer than two bytes, "[{'"). Expects valid UTF-8.
std::optional<std::string> normalize_python_literal_json(std::string_view text);

}  // namespace tavro
