// The page's list of commands (ui/src/commands.ts) against the command table:
// a command or argument key renamed on one side only fails here. The
// window's own "shell:" rows are compared in tests/shell.
#include <gtest/gtest.h>

#include "dispatch/command_table.hpp"
#include "support/page_commands.hpp"

namespace tavro {
namespace {

TEST(PageCommands, MatchTheCommandTableByNameAndKeys) {
    test::expect_page_matches(test::read_page_commands(),
                              {
                                  .owner = "program",
                                  .rows = command_table(),
                                  .owns = [](std::string_view name) { return !name.starts_with("shell:"); },
                                  .find = [](std::string_view name) { return find_command(name); },
                              });
}

}  // namespace
}  // namespace tavro
