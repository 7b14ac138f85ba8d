// The page's list of commands (ui/src/commands.ts) against the command table:
// a command or argument key renamed on one side only fails here. The
// window's own "shell:" rows are compared in tests/shell.
#include <gtest/gtest.h>

#include "dispatch/command_table.hpp"
#include "support/page_commands.hpp"

namespace tavro {
namespace {

TEST(PageCommands, MatchTheCommandTableByNameAndKeys) {
    const test::PageCommands page = test::read_page_commands();
    for (const CommandRow& row : command_table()) {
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
        if (name.starts_with("shell:")) continue;
        EXPECT_NE(find_command(name), nullptr) << "the page lists `" << name << "`, which the program does not have";
    }
}

}  // namespace
}  // namespace tavro
