/*
 * Turns playback streams into "app" capture entries. Each stream with a nonzero pid is folded into
 * its root process, so the map keeps one entry per root, and replaces decides which stream's name
 * and state win. Roots with no name then get a fallback name, and the entries are sorted with
 * active ones first, then by name, and emitted as "app:{root}" ids. parse_app_source_id reads such
 * an id back.
 */
#include "recorder/app_sources.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "core/text.hpp"

namespace tavro {

namespace {

struct AppEntry {
    std::string name;
    bool active = false;
};

bool is_blank(std::string_view text) { return trim(text).empty(); }

// If the stream gives no usable name, the root program's stem is used; an empty result later
// becomes the "进程 {pid}" fallback.
std::string stream_name(const PlaybackStream& stream, const ProcessTable& table, ProcessId root) {
    // Names starting with "@" are resource references, not names.
    if (stream.display_name && !is_blank(*stream.display_name) && !stream.display_name->starts_with("@"))
        return *stream.display_name;
    return table.stem(root).value_or("");
}

// The kept entry is replaced unless it is active and the newcomer is not, or
// it has a name and the newcomer has none.
bool replaces(const AppEntry& kept, const AppEntry& newcomer) {
    // For example, kept active "A" against newcomer inactive "B" keeps A, while kept inactive ""
    // against newcomer inactive "B" takes B. Between two active named streams, the later one wins.
    if (kept.active && !newcomer.active) return false;
    if (!kept.name.empty() && newcomer.name.empty()) return false;
    return true;
}

}  // namespace

std::vector<CloneDevice> app_sources(const std::vector<PlaybackStream>& streams, const ProcessTable& table) {
    std::map<ProcessId, AppEntry> by_root;
    for (const PlaybackStream& stream : streams) {
        if (stream.event_sound || !stream.pid || *stream.pid == 0) continue;
        const ProcessId root = resolve_root_process(table, *stream.pid);
        AppEntry entry{stream_name(stream, table, root), stream.active};
        auto [it, inserted] = by_root.try_emplace(root, entry);
        if (!inserted && replaces(it->second, entry)) it->second = std::move(entry);
    }
    struct Candidate {
        ProcessId root;
        AppEntry entry;
    };
    std::vector<Candidate> candidates;
    for (auto& [root, entry] : by_root) {
        // The fallback name is given only after merging, so during merging a nameless root still
        // loses to any named stream.
        if (is_blank(entry.name)) entry.name = "进程 " + std::to_string(root);
        candidates.push_back({root, entry});
    }
    // Ties keep the map's ascending root order because the sort is stable.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.entry.active != b.entry.active) return a.entry.active;
        return a.entry.name < b.entry.name;  // std::string compares bytes as unsigned char
    });
    std::vector<CloneDevice> devices;
    for (const Candidate& c : candidates) {
        std::string name = c.entry.active ? c.entry.name : c.entry.name + "（会话）";
        devices.push_back({"app:" + std::to_string(c.root), std::move(name), "app", false});
    }
    return devices;
}

std::optional<ProcessId> parse_app_source_id(std::string_view id) {
    constexpr std::string_view kPrefix = "app:";
    if (!id.starts_with(kPrefix)) return std::nullopt;
    std::string_view digits = id.substr(kPrefix.size());
    // A single plus is allowed, so "app:+42" gives 42; the digit check then rejects "app:",
    // "app:-1" and "app:+-5".
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    ProcessId pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // This rejects overflow, trailing characters such as "app:12x", and 0.
    if (ec != std::errc() || end != digits.data() + digits.size() || pid == 0) return std::nullopt;
    return pid;
}

}  // namespace tavro
