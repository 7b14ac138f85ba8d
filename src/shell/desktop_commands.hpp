#pragma once
// The window's desktop operations, reached from the page as "shell:" rows:
//   shell:message_box {title?, message?, kind?} -> true for OK, false otherwise
//   shell:clipboard_write_text {text}           -> null
//   shell:restart                               -> the program starts again in place of this process
// Under --automation a message box takes a queued answer when there is one,
// and a restart is recorded instead of run.

#include <vector>

#include "dispatch/command_table.hpp"

namespace tavro {

struct ShellState;

// Resolves the restart target now: an update renames a new file over the
// program, and afterwards /proc/self/exe names the old one.
std::vector<CommandRow> desktop_rows(ShellState& shell);

}  // namespace tavro
