/*
 * Turns a JSON value, either a strict-reader JsonNode or an nlohmann::json, into a short text
 * naming its type and, for scalars, its value, such as integer `5` or string "a\n". Both describe
 * overloads build their text with the same helpers, so the two trees read alike.
 */
#include "core/json_describe.hpp"

#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_strict_reader.hpp"
#include "core/json_writer.hpp"

namespace tavro::json {

namespace {

std::string boolean_text(bool value) { return fmt::format("boolean `{}`", value); }
// One template serves the signed and unsigned node values alike.
template <class Integer>
std::string integer_text(Integer value) {
    return fmt::format("integer `{}`", value);
}
std::string floating_text(double value) { return fmt::format("floating point `{}`", float_display_text(value)); }
std::string string_text(std::string_view text) { return "string " + debug_quoted(text); }
constexpr const char* kNullText = "null";
constexpr const char* kSequenceText = "sequence";
constexpr const char* kMapText = "map";

}  // namespace

std::string describe(const JsonNode& node) {
    using Kind = JsonNode::Kind;
    switch (node.kind) {
        case Kind::null: return kNullText;
        case Kind::boolean: return boolean_text(node.bool_value);
        case Kind::negative_integer: return integer_text(node.int_value);
        case Kind::unsigned_integer: return integer_text(node.uint_value);
        case Kind::floating: return floating_text(node.float_value);
        case Kind::string: return string_text(node.text);
        case Kind::array: return kSequenceText;
        case Kind::object: return kMapText;
    }
    // Reached only when kind holds a value outside the enumerators.
    return kNullText;
}

std::string describe(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::null: return kNullText;
        case T::boolean: return boolean_text(value.get<bool>());
        case T::number_unsigned: return integer_text(value.get<std::uint64_t>());
        case T::number_integer: return integer_text(value.get<std::int64_t>());
        case T::number_float: return floating_text(value.get<double>());
        case T::string: return string_text(value.get_ref<const std::string&>());
        case T::array:
        // Binary data is reported as a sequence.
        case T::binary: return kSequenceText;
        case T::object: return kMapText;
        case T::discarded: break;
    }
    // Only a discarded value gets here.
    return "unit value";
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    // Reading bytes as unsigned keeps every byte of 0x80 and above out of the escape test, so
    // UTF-8 text is copied through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace tavro::json
