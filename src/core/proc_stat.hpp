#pragma once
// What the kernel says about a process in /proc/<pid>/stat.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// The fields of a stat line after the command name, so index 0 is field 3
// (the state), index 1 field 4 (the parent), index 19 field 22 (the start
// time). The command name in parentheses may hold blanks and parentheses
// itself, so fields are counted from the last ')'. Nothing without one.
std::optional<std::vector<std::string>> split_proc_stat(std::string_view stat_text);

// The same read from /proc/<pid>/stat; nothing when the process is gone.
std::optional<std::vector<std::string>> proc_stat_fields(long long pid);

}  // namespace tavro
