#pragma once
// The window's own operations. The page calls them like any command, under
// names starting with "shell:"; they are rows of the same kind as the
// program's table, decoded the same way, and run on the main thread.
//   shell:app_version                      -> the program's version, "0.1.11"
//   shell:media_base                       -> the media route's base URL
//   shell:set_window_theme {theme, background?} -> null; kept for the next start
// The updater's rows (update_commands.hpp), the desktop's (desktop_commands.hpp)
// and, only with --automation, the test rows (automation_hooks.hpp) join them.

#include <string_view>
#include <vector>

#include "dispatch/command_table.hpp"

namespace tavro {

struct ShellState;

// Every "shell:" row for this run. Rows capture `shell`, which outlives them.
std::vector<CommandRow> shell_rows(ShellState& shell);

// The row a page call names: the window's own, or the program's table; null
// for a name neither knows.
const CommandRow* find_page_command(const ShellState& shell, std::string_view name);

}  // namespace tavro
