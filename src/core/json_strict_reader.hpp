#pragma once
// The program's own strict JSON reader, for data files and service answers.
//
// Unlike nlohmann-json it keeps object members in text order with their
// duplicates, refuses a leading byte-order mark, and reports where reading
// stopped as " at line L column C" (line from 1; column counts the characters
// of that line up to and including the one last read). The result is a small
// tree of JsonNode values that the record readers walk.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavro::json {

struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 0;
};

// " at line {} column {}"
std::string position_suffix(const TextPosition& position);

struct JsonMember;

struct JsonNode {
    enum class Kind : std::uint8_t {
        null,
        boolean,
        negative_integer,  // fits i64 and is below zero
        unsigned_integer,  // fits u64
        floating,          // fraction, exponent, -0, or an integer too large for 64 bits
        string,
        array,
        object,
    };
    Kind kind = Kind::null;
    bool bool_value = false;
    std::int64_t int_value = 0;
    std::uint64_t uint_value = 0;
    double float_value = 0.0;
    std::string text;                  // string value (valid UTF-8)
    std::vector<JsonNode> items;       // array elements
    std::vector<JsonMember> members;   // object members, text order, duplicates kept

    // Where the node's first character stands; where its first token ends
    // (a scalar's last character, a container's opening bracket); and where
    // the whole value ends. Zero positions for values not read from text.
    TextPosition start;
    TextPosition token_end;
    TextPosition end;
};

struct JsonMember {
    std::string key;
    TextPosition key_end;  // the key's closing quote
    JsonNode value;
};

struct ParseError {
    std::string message;  // e.g. "expected value"
    TextPosition position;
    std::string text() const { return message + position_suffix(position); }
};

// One JSON value at the start of `text`, whitespace (space, tab, LF, CR)
// allowed around it. `trailing` is set when anything else follows the value;
// it gives the position of that first extra character, so a caller can check
// the value's content before reporting "trailing characters".
struct ParsedDocument {
    JsonNode root;
    std::optional<TextPosition> trailing;
};
std::expected<ParsedDocument, ParseError> parse_document(std::string_view text);

// Nesting deeper than this fails with "recursion limit exceeded".
inline constexpr int kMaxDepth = 128;

// A value the window shell already parsed (object members in nlohmann's
// ascending key order, duplicates already reduced to the last). Containers
// nested deeper than `max_depth` keep their kind but not their content; no
// record reaches that deep, and it keeps deep input from exhausting the stack.
JsonNode node_from_value(const nlohmann::json& value, int max_depth = 16);

}  // namespace tavro::json
