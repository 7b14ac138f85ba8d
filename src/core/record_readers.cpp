/*
 * Reads JSON into the described records by walking each record's schema table. A front-end either
 * turns an already parsed nlohmann value into a JsonNode or parses text into a document, then
 * hands the root to the read_into overload set, which is chosen by the target type: strings,
 * numbers, string maps, optionals, Lenient wrappers, vectors and records. A record is read from
 * object form, with keys matched by name or alias, duplicates refused and required keys checked
 * afterwards, or from array form, with fields taken by position. Each step returns a Failure
 * holding a message and a text position; only the text front-end appends that position.
 */
#include "core/record_readers.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_describe.hpp"
#include "core/json_strict_reader.hpp"
#include "core/record_schema.hpp"

namespace tavro {
namespace {

using json::JsonNode;
using json::TextPosition;
using Kind = JsonNode::Kind;
using schema::Presence;
using schema::Record;
using schema::Schema;

// Arguments come as an already parsed value; text comes from a file or an
// answer body. They differ in what an over-long array form is called.
enum class Source { value, text };

// A reading error and where it was found. The position is appended to the message only by
// read_text_source.
struct Failure {
    std::string message;
    TextPosition at;
};
using Step = std::expected<void, Failure>;

std::unexpected<Failure> failure(std::string message, const TextPosition& at) {
    return std::unexpected(Failure{std::move(message), at});
}

// Type errors are placed at the end of the offending token. "invalid type" means the JSON kind is
// wrong, while invalid_value below means the kind fits but the value is out of range.
std::unexpected<Failure> invalid_type(const JsonNode& found, std::string_view expected) {
    return failure(fmt::format("invalid type: {}, expected {}", json::describe(found), expected), found.token_end);
}

std::unexpected<Failure> invalid_value(const JsonNode& found, std::string_view expected) {
    return failure(fmt::format("invalid value: {}, expected {}", json::describe(found), expected), found.token_end);
}

bool is_number(const JsonNode& n) {
    return n.kind == Kind::unsigned_integer || n.kind == Kind::negative_integer || n.kind == Kind::floating;
}

// Callers check is_number first, so the default branch is only reached for floating nodes.
// Integers above 2^53 lose precision in the conversion.
double number_value(const JsonNode& n) {
    switch (n.kind) {
        case Kind::unsigned_integer: return static_cast<double>(n.uint_value);
        case Kind::negative_integer: return static_cast<double>(n.int_value);
        default: return n.float_value;
    }
}

// ---- values, by type ----

Step read_into(const JsonNode& n, std::string& out, Source) {
    if (n.kind != Kind::string) return invalid_type(n, "a string");
    out = n.text;
    return {};
}

// null leaves the optional empty. Any other value is read into a string emplaced beforehand, so
// the optional is engaged before the inner read runs.
Step read_into(const JsonNode& n, std::optional<std::string>& out, Source source) {
    if (n.kind == Kind::null) return {};
    return read_into(n, out.emplace(), source);
}

Step read_into(const JsonNode& n, double& out, Source) {
    if (!is_number(n)) return invalid_type(n, "f64");
    out = number_value(n);
    return {};
}

Step read_into(const JsonNode& n, std::optional<double>& out, Source source) {
    if (n.kind == Kind::null) return {};
    return read_into(n, out.emplace(), source);
}

// A negative integer is the right kind but out of range, so it is an invalid value; floats and
// other kinds are an invalid type. For example, 4294967296 passes both kind checks and fails the
// bound check.
Step read_into(const JsonNode& n, std::uint32_t& out, Source) {
    if (n.kind == Kind::negative_integer) return invalid_value(n, "u32");
    if (n.kind != Kind::unsigned_integer) return invalid_type(n, "u32");
    if (n.uint_value > std::numeric_limits<std::uint32_t>::max()) return invalid_value(n, "u32");
    out = static_cast<std::uint32_t>(n.uint_value);
    return {};
}

// Negative integers are stored as they are. Unsigned ones must fit int64, so 9223372036854775808
// is refused as an invalid value.
Step read_into(const JsonNode& n, std::optional<std::int64_t>& out, Source) {
    if (n.kind == Kind::null) return {};
    if (n.kind == Kind::negative_integer) {
        out = n.int_value;
        return {};
    }
    if (n.kind != Kind::unsigned_integer) return invalid_type(n, "i64");
    if (n.uint_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return invalid_value(n, "i64");
    out = static_cast<std::int64_t>(n.uint_value);
    return {};
}

// Entries already in out are not cleared first. The first value that is not a string fails the
// whole map.
Step read_into(const JsonNode& n, std::map<std::string, std::string>& out, Source) {
    if (n.kind != Kind::object) return invalid_type(n, "a map");
    for (const auto& member : n.members) {
        if (member.value.kind != Kind::string) return invalid_type(member.value, "a string");
        out[member.key] = member.value.text;  // a repeated key keeps its last value
    }
    return {};
}

// The inner result is dropped, so this step never fails. "new_tokens": 12.0 is stored as 12.0,
// while "model": null fails the string read and leaves value as none.
template <class T>
Step read_into(const JsonNode& n, Lenient<T>& out, Source source) {
    T value{};
    if (read_into(n, value, source)) out.value = std::move(value);
    return {};
}

// Declared ahead so that the optional and vector overloads below can call the record reader.
template <Record R>
Step read_into(const JsonNode& n, R& out, Source source);

template <Record R>
Step read_into(const JsonNode& n, std::optional<R>& out, Source source) {
    if (n.kind == Kind::null) return {};
    // Only objects and arrays can hold a record, so any other kind is refused with the struct name
    // before the optional is engaged.
    if (n.kind != Kind::object && n.kind != Kind::array) return invalid_type(n, fmt::format("struct {}", Schema<R>::name));
    return read_into(n, out.emplace(), source);
}

template <Record R>
Step read_into(const JsonNode& n, std::vector<R>& out, Source source) {
    // Each element is appended before it is read, and the first failing element ends the read.
    if (n.kind != Kind::array) return invalid_type(n, "a sequence");
    out.reserve(n.items.size());
    for (const auto& item : n.items) {
        if (auto ok = read_into(item, out.emplace_back(), source); !ok) return ok;
    }
    return {};
}

// ---- records ----

template <Record R>
constexpr bool required_in_object(std::size_t index, bool optional_type) {
    switch (Schema<R>::presence) {
        case Presence::all_required: return !optional_type;
        case Presence::first_required: return index == 0;
        case Presence::all_optional: return false;
    }
    return false;
}

template <Record R>
constexpr bool required_in_array(std::size_t index) {
    switch (Schema<R>::presence) {
        case Presence::all_required: return true;
        case Presence::first_required: return index == 0;
        case Presence::all_optional: return false;
    }
    return false;
}

// Reads the value of field `index` of R from `n`.
template <Record R>
Step read_field(std::size_t index, const JsonNode& n, R& out, Source source) {
    Step step;
    schema::for_each_field<R>([&](const auto& f, std::size_t i) {
        if (i == index) step = read_into(n, out.*(f.member), source);
    });
    return step;
}

template <Record R>
std::optional<std::size_t> field_index(std::string_view key) {
    std::optional<std::size_t> found;
    schema::for_each_field<R>([&](const auto& f, std::size_t i) {
        if (!found && (key == f.key || (!f.alias.empty() && key == f.alias))) found = i;
    });
    return found;
}

template <Record R>
Step read_object(const JsonNode& n, R& out, Source source) {
    constexpr std::size_t count = schema::field_count<R>;
    // seen is indexed by field rather than by key, so a key and its alias count once.
    // {"voice_id":"a","id":"b"} fails as duplicate field `voice_id` at the end of the second key.
    std::array<bool, count> seen{};
    for (const auto& member : n.members) {
        const auto index = field_index<R>(member.key);
        if (!index) continue;  // unknown keys are skipped with their value
        if (seen[*index]) {
            std::string_view key;
            schema::for_each_field<R>([&](const auto& f, std::size_t i) {
                if (i == *index) key = f.key;
            });
            return failure(fmt::format("duplicate field `{}`", key), member.key_end);
        }
        seen[*index] = true;
        if (auto ok = read_field(*index, member.value, out, source); !ok) return ok;
    }
    // missing starts as a success, and the `missing &&` test keeps the first absent required field
    // in declaration order. It is reported at the object's closing position.
    Step missing;
    schema::for_each_field<R>([&](const auto& f, std::size_t i) {
        using T = std::remove_cvref_t<decltype(out.*(f.member))>;
        if (missing && !seen[i] && required_in_object<R>(i, schema::is_optional_v<T>))
            missing = failure(fmt::format("missing field `{}`", f.key), n.end);
    });
    return missing;
}

template <Record R>
Step read_array(const JsonNode& n, R& out, Source source) {
    constexpr std::size_t count = schema::field_count<R>;
    const std::size_t present = n.items.size();
    for (std::size_t i = 0; i < count; ++i) {
        // A position past the items either ends the read, leaving defaults, or fails.
        // AsyncTaskInfo ["t1"] reads task_id only, while [] gives "invalid length 0, expected
        // struct AsyncTaskInfo with 5 elements".
        if (i >= present) {
            if (!required_in_array<R>(i)) break;  // the rest keep their empty values
            return failure(fmt::format("invalid length {}, expected struct {} with {} elements", present,
                                       Schema<R>::name, count),
                           n.end);
        }
        if (auto ok = read_field(i, n.items[i], out, source); !ok) return ok;
    }
    // Extra elements are checked only after every field has read, so a field error is reported
    // first. Text names the first extra element's start as trailing characters.
    if (present > count) {
        if (source == Source::text) return failure("trailing characters", n.items[count].start);
        return failure(fmt::format("invalid length {}, expected fewer elements in array", present), n.end);
    }
    return {};
}

template <Record R>
Step read_into(const JsonNode& n, R& out, Source source) {
    if (n.kind == Kind::object) return read_object(n, out, source);
    if (n.kind == Kind::array) return read_array(n, out, source);
    return invalid_type(n, fmt::format("struct {}", Schema<R>::name));
}

// ---- front-ends ----

template <class T>
Result<T> read_value_source(const nlohmann::json& value) {
    // The record is default-constructed, so fields that are absent or skipped keep their initial
    // values. The Failure position is dropped for this source.
    T out{};
    if (auto ok = read_into(json::node_from_value(value), out, Source::value); !ok) return fail(ok.error().message);
    return out;
}

template <class T>
Result<T> read_text_source(std::string_view text) {
    // A parse error keeps its own text. Trailing text is checked only after the record reads, so a
    // record error is reported ahead of it.
    auto doc = json::parse_document(text);
    if (!doc) return fail(doc.error().text());
    T out{};
    if (auto ok = read_into(doc->root, out, Source::text); !ok)
        return fail(ok.error().message + json::position_suffix(ok.error().at));
    if (doc->trailing) return fail("trailing characters" + json::position_suffix(*doc->trailing));
    return out;
}

}  // namespace

// The argument readers and read_voice_entry use the value source; the remaining entry points parse
// text.
Result<std::vector<SubtitleFileItem>> read_subtitle_file_items(const nlohmann::json& argument) {
    return read_value_source<std::vector<SubtitleFileItem>>(argument);
}

Result<std::vector<OcrFileItem>> read_ocr_file_items(const nlohmann::json& argument) {
    return read_value_source<std::vector<OcrFileItem>>(argument);
}

Result<std::vector<DesignDraft>> read_design_drafts(const nlohmann::json& argument) {
    return read_value_source<std::vector<DesignDraft>>(argument);
}

Result<VoiceEntry> read_voice_entry(const nlohmann::json& value) { return read_value_source<VoiceEntry>(value); }

Result<std::vector<DesignDraft>> read_design_drafts_file(std::string_view text) {
    return read_text_source<std::vector<DesignDraft>>(text);
}

Result<VoiceMetaFile> read_voice_meta_file(std::string_view text) { return read_text_source<VoiceMetaFile>(text); }

Result<TtsDesignConfig> read_tts_design_config(std::string_view text) {
    return read_text_source<TtsDesignConfig>(text);
}

Result<OcrResponse> read_ocr_response(std::string_view body) { return read_text_source<OcrResponse>(body); }

Result<AsrResponse> read_asr_response(std::string_view body) { return read_text_source<AsrResponse>(body); }

Result<AsyncTaskInfo> read_async_task_info(std::string_view body) { return read_text_source<AsyncTaskInfo>(body); }

}  // namespace tavro
