/*
 * Decodes a command's arguments from a call payload against a list of ArgSpecs. The result is one
 * ArgValue per spec, in order, or the first error as the full text the page receives. decode_args
 * loops over decode_arg, which finds the key in the JSON object, settles optional and missing
 * keys, and hands the value to decode_value for the kind check. unsigned_whole enforces the
 * whole-number ranges of counts and bytes. Causes read "invalid type: …, expected …" or "invalid
 * value: …, expected …" and are wrapped by invalid_args_text.
 */
#include "dispatch/command_args.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/json_describe.hpp"

namespace tavro {

namespace {

using Json = nlohmann::json;

std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", json::describe(value), expected);
}

using Decoded = std::expected<ArgValue, std::string>;  // error: the bare cause

// A whole number in [0, max]; fractions (even 3.0) and negatives are refused.
std::expected<std::uint64_t, std::string> unsigned_whole(const Json& value, std::uint64_t max,
                                                         std::string_view expected) {
    // A parsed 3.0 is not an integer, so it fails as a wrong type rather than a wrong value.
    if (!value.is_number_integer()) return std::unexpected(invalid_type(value, expected));
    // Parsed text stores only negative numbers as signed; built values may be signed either way.
    const bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
    // For a byte, 300 against max 255 fails here as an invalid value. -1 is caught by `negative`
    // before the unsigned read could wrap it.
    if (negative || value.get<std::uint64_t>() > max)
        return std::unexpected(fmt::format("invalid value: {}, expected {}", json::describe(value), expected));
    return value.get<std::uint64_t>();
}

Decoded decode_value(const Json& value, const ArgSpec& spec) {
    switch (spec.kind) {
        case ArgKind::text:
            if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
            return value.get<std::string>();
        case ArgKind::number:
            if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
            return value.get<double>();
        case ArgKind::count: {
            // The uint32 maximum as bound makes the narrowing cast below exact.
            auto n = unsigned_whole(value, std::numeric_limits<std::uint32_t>::max(), "u32");
            if (!n) return std::unexpected(n.error());
            return static_cast<std::uint32_t>(*n);
        }
        case ArgKind::boolean:
            if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
            return value.get<bool>();
        case ArgKind::text_list: {
            if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
            std::vector<std::string> list;
            list.reserve(value.size());
            for (const Json& item : value) {
                if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
                list.push_back(item.get<std::string>());
            }
            return list;
        }
        case ArgKind::bytes: {
            if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
            std::vector<std::uint8_t> bytes;
            bytes.reserve(value.size());
            for (const Json& item : value) {
                auto b = unsigned_whole(item, 255, "u8");
                if (!b) return std::unexpected(b.error());
                bytes.push_back(static_cast<std::uint8_t>(*b));
            }
            return bytes;
        }
        case ArgKind::record_list: {
            // The row's reader does the whole decoding, and its one-line error is passed on as the
            // cause.
            auto records = spec.reader(value);
            if (!records) return std::unexpected(records.error());
            return std::move(*records);
        }
    }
    // Reached only for an enum value outside the listed kinds.
    return std::unexpected(std::string("unknown argument kind"));
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::expected<ArgValue, std::string> decode_arg(const Payload& payload, std::string_view command,
                                                const ArgSpec& spec) {
    const auto fail = [&](std::string_view cause) {
        return std::unexpected(invalid_args_text(spec.key, command, cause));
    };
    // A bytes payload carries no keys, so every argument fails here, optional ones included.
    if (std::holds_alternative<std::vector<std::uint8_t>>(payload))
        return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                command, spec.key));

    const Json& object = std::get<nlohmann::json>(payload);
    // Arguments are members of an object; any other payload has no members.
    const Json* value = nullptr;
    // A non-object payload, such as an array, leaves value null: required keys report missing and
    // optional ones give none.
    if (object.is_object()) {
        if (auto it = object.find(spec.key); it != object.end()) value = &*it;
    }
    // Null counts as absent only for optional keys. A required key set to null reaches
    // decode_value and fails its type check.
    if (spec.optional && (value == nullptr || value->is_null())) return ArgValue{};
    if (value == nullptr) return fail(missing_key_text(command, spec.key));

    auto decoded = decode_value(*value, spec);
    if (!decoded) return fail(decoded.error());
    return std::move(*decoded);
}

std::expected<DecodedArgs, std::string> decode_args(const Payload& payload, std::string_view command,
                                             const std::vector<ArgSpec>& specs) {
    DecodedArgs values;
    values.reserve(specs.size());
    for (const ArgSpec& spec : specs) {
        auto value = decode_arg(payload, command, spec);
        // Stops at the first failing spec, so later keys are never examined.
        if (!value) return std::unexpected(std::move(value.error()));
        values.push_back(std::move(*value));
    }
    return values;
}

}  // namespace tavro
