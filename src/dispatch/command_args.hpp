#pragma once
// The arguments of one call: which keys a command reads, of which kind, and
// their decoding from the call's payload with the texts the page receives.

#include <any>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/dispatcher.hpp"

namespace tavro {

enum class ArgKind {
    text,         // a JSON string
    number,       // any JSON number, as a double
    count,        // a whole number 0..4294967295 (not 2.5, not -1, not 3.0)
    boolean,
    text_list,    // an array of strings
    record_list,  // an array of records, read by the row's reader
    bytes,        // an array of numbers 0..255
};

// Reads a list of records from an argument value; the error is the reader's
// own one-line text.
using RecordListReader = std::expected<std::any, std::string> (*)(const nlohmann::json&);

struct ArgSpec {
    std::string_view key;  // camelCase, as the page sends it
    ArgKind kind = ArgKind::text;
    bool optional = false;  // a missing key or null means "none"
    RecordListReader reader = nullptr;
};

constexpr ArgSpec arg(std::string_view key, ArgKind kind) { return {key, kind, false, nullptr}; }
constexpr ArgSpec optional_arg(std::string_view key, ArgKind kind) { return {key, kind, true, nullptr}; }
template <class Record, auto Read>
ArgSpec record_list_arg(std::string_view key) {
    return {key, ArgKind::record_list, false, [](const nlohmann::json& value) -> std::expected<std::any, std::string> {
                auto records = Read(value);
                if (!records) return std::unexpected(records.error().message());
                return std::any(std::vector<Record>(std::move(*records)));
            }};
}

// One decoded argument; monostate stands for an optional argument's "none".
using ArgValue = std::variant<std::monostate, std::string, double, std::uint32_t, bool, std::vector<std::string>,
                              std::vector<std::uint8_t>, std::any>;

// The decoded arguments of a call, in the order of the command's ArgSpecs.
// Accessors take the position; asking for the wrong kind is a programming
// error caught by the dispatcher's tests.
class Args {
public:
    explicit Args(std::vector<ArgValue> values) : values_(std::move(values)) {}

    std::string text(std::size_t i) { return std::move(std::get<std::string>(values_.at(i))); }
    std::optional<std::string> optional_text(std::size_t i) { return optional<std::string>(i); }
    double number(std::size_t i) const { return std::get<double>(values_.at(i)); }
    std::optional<double> optional_number(std::size_t i) { return optional<double>(i); }
    std::uint32_t count(std::size_t i) const { return std::get<std::uint32_t>(values_.at(i)); }
    std::optional<std::uint32_t> optional_count(std::size_t i) { return optional<std::uint32_t>(i); }
    bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
    std::optional<bool> optional_boolean(std::size_t i) { return optional<bool>(i); }
    std::vector<std::string> text_list(std::size_t i) {
        return std::move(std::get<std::vector<std::string>>(values_.at(i)));
    }
    std::optional<std::vector<std::string>> optional_text_list(std::size_t i) {
        return optional<std::vector<std::string>>(i);
    }
    std::vector<std::uint8_t> bytes(std::size_t i) {
        return std::move(std::get<std::vector<std::uint8_t>>(values_.at(i)));
    }
    template <class Record>
    std::vector<Record> records(std::size_t i) {
        return std::any_cast<std::vector<Record>>(std::move(std::get<std::any>(values_.at(i))));
    }

private:
    template <class T>
    std::optional<T> optional(std::size_t i) {
        auto& value = values_.at(i);
        if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
        return std::move(std::get<T>(value));
    }
    std::vector<ArgValue> values_;
};

// "invalid args `{key}` for command `{command}`: {cause}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);
// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);

// Decodes one argument; the error is the full invalid-args text.
std::expected<ArgValue, std::string> decode_arg(const Payload& payload, std::string_view command,
                                                const ArgSpec& spec);

// Decodes all arguments in order; the first failure ends the decoding.
std::expected<Args, std::string> decode_args(const Payload& payload, std::string_view command,
                                             const std::vector<ArgSpec>& specs);

}  // namespace tavro
