#pragma once
// The arguments of one call: which keys a command reads, of which kind, and
// their decoding from the call's payload with the texts the page receives.

#include <any>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// Single keys, for tables that describe a row's arguments without a struct.
constexpr ArgSpec arg(std::string_view key, ArgKind kind) { return {key, kind, false, nullptr}; }
constexpr ArgSpec optional_arg(std::string_view key, ArgKind kind) { return {key, kind, true, nullptr}; }

// Reads a list of records with one of the record readers (core/record_readers.hpp).
template <class Record, auto Read>
std::expected<std::any, std::string> read_record_list(const nlohmann::json& value) {
    auto records = Read(value);
    if (!records) return std::unexpected(records.error().message());
    return std::any(std::vector<Record>(std::move(*records)));
}
template <class Record, auto Read>
constexpr ArgSpec record_list_arg(std::string_view key) {
    return {key, ArgKind::record_list, false, &read_record_list<Record, Read>};
}

// One decoded argument; monostate stands for an optional argument's "none".
using ArgValue = std::variant<std::monostate, std::string, double, std::uint32_t, bool, std::vector<std::string>,
                              std::vector<std::uint8_t>, std::any>;

// The decoded arguments of a call, in the order of the command's ArgSpecs.
// Only an ArgFields reads them, into its command's struct.
using DecodedArgs = std::vector<ArgValue>;

// ---- a command's arguments as one named struct ----
//
// A command declares its arguments once, as a struct and the list of its
// fields in decoding order:
//
//     struct SaveVoiceAlias { std::string voice_id; std::string name; };
//     constexpr auto kSaveVoiceAlias =
//         args_of(field("voiceId", &SaveVoiceAlias::voice_id), field("name", &SaveVoiceAlias::name));
//
// The member's type gives the kind (std::optional<T> makes it optional), so
// the row's keys and the decoding come from this one list and cannot drift.

// The kind a member type decodes as; no definition for a type no command can take.
template <class T>
struct ArgKindOf;
template <> struct ArgKindOf<std::string> { static constexpr ArgKind kind = ArgKind::text; };
template <> struct ArgKindOf<double> { static constexpr ArgKind kind = ArgKind::number; };
template <> struct ArgKindOf<std::uint32_t> { static constexpr ArgKind kind = ArgKind::count; };
template <> struct ArgKindOf<bool> { static constexpr ArgKind kind = ArgKind::boolean; };
template <> struct ArgKindOf<std::vector<std::string>> { static constexpr ArgKind kind = ArgKind::text_list; };
template <> struct ArgKindOf<std::vector<std::uint8_t>> { static constexpr ArgKind kind = ArgKind::bytes; };
template <class Record>
struct ArgKindOf<std::vector<Record>> { static constexpr ArgKind kind = ArgKind::record_list; };

template <class T>
struct ArgMember {
    using Value = T;
    static constexpr bool optional = false;
};
template <class T>
struct ArgMember<std::optional<T>> {
    using Value = T;
    static constexpr bool optional = true;
};

// One member of a command's argument struct and the key the page sends for
// it. The member may sit in a part of the struct (`Part Struct::*part`), so a
// command can hand a whole settings struct on to the code it calls.
template <class Struct, class Member, class Part = Struct>
struct ArgField {
    using Value = typename ArgMember<Member>::Value;
    static constexpr bool optional = ArgMember<Member>::optional;

    std::string_view key;
    Member Part::*member;
    RecordListReader reader = nullptr;  // lists of records only
    Part Struct::*part = nullptr;       // only when Part is not Struct

    constexpr ArgSpec spec() const { return {key, ArgKindOf<Value>::kind, optional, reader}; }

    // Moves a value decoded by spec() into the struct.
    void take(Struct& into, ArgValue& value) const {
        Member& target = holder(into).*member;
        if constexpr (optional) {
            if (std::holds_alternative<std::monostate>(value)) target = std::nullopt;
            else target = take_value(value);
        } else {
            target = take_value(value);
        }
    }

private:
    Part& holder(Struct& into) const {
        if constexpr (std::is_same_v<Part, Struct>) return into;
        else return into.*part;
    }

    static Value take_value(ArgValue& value) {
        if constexpr (ArgKindOf<Value>::kind == ArgKind::record_list)
            return std::any_cast<Value>(std::move(std::get<std::any>(value)));
        else
            return std::move(std::get<Value>(value));
    }
};

template <class Struct, class Member>
constexpr ArgField<Struct, Member> field(std::string_view key, Member Struct::*member) {
    static_assert(ArgKindOf<typename ArgMember<Member>::Value>::kind != ArgKind::record_list,
                  "a list of records needs its reader: use record_field<read_...>");
    return {key, member, nullptr};
}

// A member of a part of the struct: field("endpoint", &StartArgs::settings, &Settings::endpoint).
template <class Struct, class Part, class Member>
constexpr ArgField<Struct, Member, Part> field(std::string_view key, Part Struct::*part, Member Part::*member) {
    static_assert(ArgKindOf<typename ArgMember<Member>::Value>::kind != ArgKind::record_list,
                  "a list of records needs its reader: use record_field<read_...>");
    return {key, member, nullptr, part};
}

// A list of records, read by Read (e.g. read_design_drafts).
template <auto Read, class Struct, class Record>
constexpr ArgField<Struct, std::vector<Record>> record_field(std::string_view key,
                                                             std::vector<Record> Struct::*member) {
    return {key, member, &read_record_list<Record, Read>};
}

// A command's argument struct with its fields (ArgField) in decoding order.
template <class Struct, class... Fields>
struct ArgFields {
    std::tuple<Fields...> fields;

    std::vector<ArgSpec> specs() const {
        return std::apply([](const auto&... f) { return std::vector<ArgSpec>{f.spec()...}; }, fields);
    }

    // Builds the struct from values decoded by specs(), in the same order.
    Struct take(DecodedArgs& values) const {
        Struct out{};
        std::size_t i = 0;
        std::apply([&](const auto&... f) { (f.take(out, values.at(i++)), ...); }, fields);
        return out;
    }
};

template <class Struct, class... Members, class... Parts>
constexpr ArgFields<Struct, ArgField<Struct, Members, Parts>...> args_of(ArgField<Struct, Members, Parts>... fields) {
    return {{fields...}};
}

// "invalid args `{key}` for command `{command}`: {cause}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);
// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);

// Decodes one argument; the error is the full invalid-args text.
std::expected<ArgValue, std::string> decode_arg(const Payload& payload, std::string_view command,
                                                const ArgSpec& spec);

// Decodes all arguments in order; the first failure ends the decoding.
std::expected<DecodedArgs, std::string> decode_args(const Payload& payload, std::string_view command,
                                             const std::vector<ArgSpec>& specs);

}  // namespace tavro
