/*
 * Walks the process tree through the ProcessTable interface. The /proc implementation reads a
 * parent id from each process's stat fields and a stem from its exe link. The free functions climb
 * parents within step caps to find a program's root, the ordered processes to capture from, and
 * tree membership. Every climb goes through step_up, which ends on a missing, zero or self parent.
 */
#include "recorder/process_table.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "core/proc_stat.hpp"
#include "core/text.hpp"

namespace tavro {

namespace {

// Step caps for the root climb, the candidate walk and the tree test.
constexpr int kRootSteps = 24;
constexpr int kCandidateSteps = 8;
constexpr int kTreeSteps = 64;

std::optional<ProcessId> parse_pid(std::string_view text) {
    ProcessId value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, trailing characters and values too large for ProcessId. For example,
    // "12a" stops before 'a' and yields nothing.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The next parent on a walk up, or nothing when the walk ends there.
std::optional<ProcessId> step_up(const ProcessTable& table, ProcessId current) {
    const auto parent = table.parent(current);
    if (!parent || *parent == 0 || *parent == current) return std::nullopt;
    return parent;
}

}  // namespace

std::optional<ProcessId> parse_stat_parent(std::string_view stat_text) {
    const auto fields = split_proc_stat(stat_text);
    if (!fields || fields->size() < 2) return std::nullopt;
    return parse_pid((*fields)[1]);
}

std::string image_stem(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".bashrc" stays whole, while
    // "app.tar.gz" becomes "app.tar".
    if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
    return std::string(file_name.substr(0, dot));
}

std::optional<ProcessId> ProcFsTable::parent(ProcessId pid) const {
    const auto fields = proc_stat_fields(pid);
    if (!fields || fields->size() < 2) return std::nullopt;
    return parse_pid((*fields)[1]);
}

std::optional<std::string> ProcFsTable::stem(ProcessId pid) const {
    std::error_code ec;
    // The error_code overload turns a vanished process or an unreadable link into nothing instead
    // of an exception.
    std::string target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    if (ec || target.empty()) return std::nullopt;
    constexpr std::string_view kDeleted = " (deleted)";
    // The link of an executable removed from disk ends with this suffix; cutting it keeps the name
    // comparable.
    if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    const auto slash = target.rfind('/');
    const std::string name = lossy_utf8(slash == std::string::npos ? target : target.substr(slash + 1));
    if (name.empty()) return std::nullopt;
    return image_stem(name);
}

ProcessId resolve_root_process(const ProcessTable& table, ProcessId pid) {
    const auto own = table.stem(pid);
    // Without its own stem there is nothing to compare with, so pid is its own root.
    if (!own) return pid;
    ProcessId current = pid;
    for (int step = 0; step < kRootSteps; ++step) {
        const auto parent = step_up(table, current);
        if (!parent) break;
        const auto parent_stem = table.stem(*parent);
        // The climb stops at the first parent whose stem is unreadable or differs. For a chain 300
        // ("app") → 200 ("APP") → 100 ("sh"), the root is 200.
        if (!parent_stem || !ascii_iequals(*parent_stem, *own)) break;
        current = *parent;
    }
    return current;
}

std::vector<ProcessId> capture_candidates(const ProcessTable& table, ProcessId pid) {
    const ProcessId root = resolve_root_process(table, pid);
    std::vector<ProcessId> list{root};
    // pid is added only when it differs from the root, so the first two entries never repeat.
    if (root != pid) list.push_back(pid);
    const auto root_stem = table.stem(root);
    ProcessId current = pid;
    for (int step = 0; step < kCandidateSteps; ++step) {
        const auto parent = step_up(table, current);
        if (!parent) break;
        current = *parent;
        // The walk continues past an ancestor already listed, such as the root itself, without
        // adding it again.
        if (std::find(list.begin(), list.end(), current) != list.end()) continue;
        // Exact, case-sensitive: unlike the root climb.
        const auto parent_stem = table.stem(current);
        if (root_stem && parent_stem && *root_stem == *parent_stem) list.push_back(current);
    }
    return list;
}

bool is_in_process_tree(const ProcessTable& table, ProcessId pid, ProcessId ancestor) {
    ProcessId current = pid;
    // The <= makes 65 checks: pid itself and up to 64 ancestors.
    for (int step = 0; step <= kTreeSteps; ++step) {
        if (current == ancestor) return true;
        const auto parent = step_up(table, current);
        if (!parent) return false;
        current = *parent;
    }
    return false;
}

}  // namespace tavro
