/*
 * Fetches the voice list over HTTP and turns each listed voice into an id and a display name.
 * parse_voice_list first checks the text with the strict JSON reader, which words any error, then
 * parses it with nlohmann and locates the element array. Each element is read either as a full
 * record or through the id fallback. voice_display_name then picks the shown name from the user's
 * aliases, the entry's own names or the built-in table.
 */
#include "voices/voice_list.hpp"

#include <nlohmann/json.hpp>

#include "core/json_strict_reader.hpp"
#include "core/json_value_text.hpp"
#include "core/record_readers.hpp"
#include "core/service_call.hpp"
#include "core/speech_service.hpp"
#include "core/text.hpp"
#include "voices/voice_meta.hpp"

namespace tavro {

namespace {

std::unexpected<Error> list_error(std::string_view detail) { return fail("解析音色列表失败：" + std::string(detail)); }

// An element that does not read as a record still counts when it is an
// object with a usable id: "voice_id" when that key is present at all (any
// type), else "id"; a string, trimmed, not blank.
std::optional<VoiceEntry> fallback_entry(const nlohmann::json& element) {
    if (!element.is_object()) return std::nullopt;
    // {"voice_id": 5, "id": "a"} is dropped: voice_id is present, so id is never looked at.
    const auto id_it = element.contains("voice_id") ? element.find("voice_id") : element.find("id");
    if (id_it == element.end() || !id_it->is_string()) return std::nullopt;
    const std::string id(trim(id_it->get_ref<const std::string&>()));
    if (id.empty()) return std::nullopt;
    VoiceEntry entry;
    entry.voice_id = id;
    // A name or ref_text that is not a string is left unset rather than failing the entry.
    if (const auto it = element.find("name"); it != element.end() && it->is_string()) entry.name = it->get<std::string>();
    if (const auto it = element.find("ref_text"); it != element.end() && it->is_string())
        entry.ref_text = it->get<std::string>();
    return entry;
}

}  // namespace

Result<std::vector<VoiceEntry>> parse_voice_list(std::string_view text) {
    // Trimmed first: a mark after leading blanks still goes.
    text = strip_leading_boms(trim(text));
    // Only these exact spellings return early; "[ ]" still goes through both parsers and also ends
    // up empty.
    if (text.empty() || text == "null" || text == "{}" || text == "[]") return std::vector<VoiceEntry>{};

    // The strict reader words the errors; the value itself comes from
    // nlohmann, whose objects keep members sorted with the last duplicate.
    auto checked = json::parse_document(text);
    if (!checked) return list_error(checked.error().text());
    // Text after a complete value fails the whole list, with its position appended.
    if (checked->trailing) return list_error("trailing characters" + json::position_suffix(*checked->trailing));
    // The parse throws no exceptions; a failure shows here as a discarded value.
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return list_error("invalid JSON");

    const nlohmann::json* elements = &value;
    if (value.is_null()) return std::vector<VoiceEntry>{};
    if (value.is_object()) {
        const auto it = value.find("voices");
        // An object without voices, or with voices set to null, is an empty list, not an error.
        if (it == value.end() || it->is_null()) return std::vector<VoiceEntry>{};
        if (!it->is_array()) {
            // Only the first 80 characters of the compact form are quoted, which keeps the message
            // short for a huge wrong value.
            return list_error("voices 字段不是数组（" + std::string(take_chars(compact_json_text(*it), 80)) + "）");
        }
        elements = &*it;
    } else if (!value.is_array()) {
        // A top-level string, number or boolean is refused, quoting up to 120 characters of it.
        return list_error("意外响应 " + std::string(take_chars(compact_json_text(value), 120)));
    }

    std::vector<VoiceEntry> entries;
    for (const auto& element : *elements) {
        // Null elements are skipped without an error.
        if (element.is_null()) continue;
        if (auto entry = read_voice_entry(element)) {
            // A record that reads but has a blank id is dropped, and fallback_entry does not retry
            // it, even when it has an id key.
            if (!trim(entry->voice_id).empty()) entries.push_back(std::move(*entry));  // id kept untrimmed
            continue;
        }
        if (auto entry = fallback_entry(element)) entries.push_back(std::move(*entry));
    }
    return entries;
}

// The comparison is exact, so any difference in case or spacing returns the id itself.
std::string builtin_voice_name(std::string_view voice_id) {
    if (voice_id == "lumo-kelvanore") return "岚澈远-(男)-推荐";
    if (voice_id == "lumo-miravelstone") return "萤语汐-(女)-推荐";
    return std::string(voice_id);
}

std::string voice_display_name(const VoiceEntry& entry, const std::map<std::string, std::string>& aliases) {
    // A blank alias is ignored, and the entry's own names are tried next.
    if (const auto it = aliases.find(entry.voice_id); it != aliases.end() && !trim(it->second).empty()) {
        return it->second;
    }
    // Only the first name present counts: a blank name does not fall through
    // to label or title.
    const std::optional<std::string>& first = entry.name ? entry.name : entry.label ? entry.label : entry.title;
    if (first && !trim(*first).empty()) return *first;
    return builtin_voice_name(entry.voice_id);
}

Result<std::vector<VoiceItem>> load_voices_job(const AppHandle& app, const std::string& endpoint, HttpProfile profile) {
    auto response = call_service(profile, {HttpMethod::get, endpoint, {}},
                                 {.unreachable = "无法连接音色接口：", .refused = "音色接口 "},
                                 app.state ? app.state->closing : nullptr);
    if (!response) return std::unexpected(std::move(response.error()));
    // Invalid UTF-8 in the body is replaced rather than failing the list.
    auto entries = parse_voice_list(lossy_utf8(response->body));
    if (!entries) return std::unexpected(std::move(entries.error()));

    // Aliases are read after the list arrives; load_voice_meta never fails, so a damaged meta file
    // only costs the aliases.
    const VoiceMetaFile meta = load_voice_meta(app);
    std::vector<VoiceItem> items;
    items.reserve(entries->size());
    // Service order is kept, and duplicate ids stay duplicated.
    for (const auto& entry : *entries) items.push_back({entry.voice_id, voice_display_name(entry, meta.aliases)});
    return items;
}

Result<std::vector<VoiceItem>> load_voices(const AppHandle& app, const LoadVoicesArgs& args) {
    return load_voices_job(app, voice_list_endpoint(app, args));
}

std::string voice_list_endpoint(const AppHandle& app, LoadVoicesArgs args) {
    return endpoint_or_default(std::move(args.endpoint), app.default_endpoint(service_route::voices));
}

}  // namespace tavro
