// The page's "shell:" commands (ui/src/commands.ts) against the window's own
// rows, as a user's run has them (the test rows are not the page's).
#include <gtest/gtest.h>

#include <string>

#include "shell/shell_commands.hpp"
#include "shell/shell_state.hpp"
#include "support/page_commands.hpp"

namespace tavro {
namespace {

TEST(PageCommands, MatchTheWindowsRowsByNameAndKeys) {
    const test::PageCommands page = test::read_page_commands();
    ShellState shell;
    shell.commands = shell_rows(shell);
    for (const CommandRow& row : shell.commands) {
        std::set<std::string> keys;
        for (const ArgSpec& spec : row.args) keys.insert(std::string(spec.key));
        const auto listed = page.find(std::string(row.name));
        if (listed == page.end()) {
            ADD_FAILURE() << "the page does not list `" << row.name << "`";
            continue;
        }
        EXPECT_EQ(listed->second, keys) << "argument keys of `" << row.name << "`";
    }
    for (const auto& [name, keys] : page) {
        if (!name.starts_with("shell:")) continue;
        const CommandRow* row = find_page_command(shell, name);
        EXPECT_TRUE(row && row->name.starts_with("shell:")) << "the page lists `" << name << "`, which the window does not have";
    }
}

}  // namespace
}  // namespace tavro
