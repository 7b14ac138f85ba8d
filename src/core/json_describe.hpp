#pragma once
// How error texts name a JSON value they found, for the strict reader's
// record readers and for the page's command arguments alike: "null",
// "boolean `true`", "integer `-1`", "floating point `10.5`", "string \"a\"",
// "sequence", "map".

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json_strict_reader.hpp"

namespace tavro::json {

std::string describe(const JsonNode& node);
// A value the window shell parsed (a command's argument).
std::string describe(const nlohmann::json& value);

// A string as the messages quote it: `"` and `\` escaped, \n \r \t \0 for
// common controls, \u{..} for the others.
std::string debug_quoted(std::string_view text);

}  // namespace tavro::json
