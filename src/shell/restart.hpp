#pragma once
// Starting the program again in place of this process (after an update).

#include <filesystem>
#include <string>
#include <vector>

namespace tavro {

// What to run again: the executable as resolved at start and the process's
// own arguments (argv[0] included). Resolved at start because an update
// renames a new file over the program: afterwards /proc/self/exe names the
// old, deleted file.
struct RestartTarget {
    std::filesystem::path executable;
    std::vector<std::string> args;

    // This process, read from /proc/self/exe and /proc/self/cmdline.
    static RestartTarget of_this_process();
};

// Replaces the process image with the target (every descriptor but the
// standard three is closed on the way). Returns only on failure, with the
// system's reason.
std::string exec_restart(const RestartTarget& target);

}  // namespace tavro
