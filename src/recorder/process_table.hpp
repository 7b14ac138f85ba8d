#pragma once
// Parent processes and executable names, used to group the sound streams of
// one program under its root process and to choose which process's stream an
// "app" source captures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

using ProcessId = std::uint32_t;

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // The parent's id, or nothing when the process is gone or unreadable.
    virtual std::optional<ProcessId> parent(ProcessId pid) const = 0;
    // The executable's file name without its extension, or nothing.
    virtual std::optional<std::string> stem(ProcessId pid) const = 0;
};

// The running system, read from /proc. The executable is the resolved one
// (a script names its interpreter).
class ProcFsTable final : public ProcessTable {
public:
    std::optional<ProcessId> parent(ProcessId pid) const override;
    std::optional<std::string> stem(ProcessId pid) const override;
};

// The parent id in the text of /proc/<pid>/stat: the second field after the
// last ')', since the command name itself may hold spaces and parentheses.
std::optional<ProcessId> parse_stat_parent(std::string_view stat_text);

// A file name without its extension: the part before the last "."; a name
// without "." or whose only "." is its first character stays whole.
std::string image_stem(std::string_view file_name);

// Climbs from pid, at most 24 steps, while the parent has the same stem
// (ASCII case ignored); stops at 0, at no parent, or at a self-parent.
ProcessId resolve_root_process(const ProcessTable& table, ProcessId pid);

// The processes to try, in order, when capturing pid's sound: its root, pid
// itself, then ancestors within 8 steps whose stem equals the root's exactly.
std::vector<ProcessId> capture_candidates(const ProcessTable& table, ProcessId pid);

// Whether pid is ancestor or one of its descendants (walking up at most 64
// steps from pid).
bool is_in_process_tree(const ProcessTable& table, ProcessId pid, ProcessId ancestor);

}  // namespace tavro
