// The page's "shell:" commands (ui/src/commands.ts) against the window's own
// rows, as a user's run has them (the test rows are not the page's).
#include <gtest/gtest.h>

#include "shell/shell_commands.hpp"
#include "shell/shell_state.hpp"
#include "support/page_commands.hpp"

namespace tavro {
namespace {

TEST(PageCommands, MatchTheWindowsRowsByNameAndKeys) {
    ShellState shell;
    shell.commands = shell_rows(shell);
    test::expect_page_matches(test::read_page_commands(),
                              {
                                  .owner = "window",
                                  .rows = shell.commands,
                                  .owns = [](std::string_view name) { return name.starts_with("shell:"); },
                                  // A page name reaches the window's row only when that row is a "shell:" one.
                                  .find = [&shell](std::string_view name) -> const CommandRow* {
                                      const CommandRow* row = find_page_command(shell, name);
                                      return row && row->name.starts_with("shell:") ? row : nullptr;
                                  },
                              });
}

}  // namespace
}  // namespace tavro
