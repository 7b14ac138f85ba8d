#pragma once
// The page's list of commands (ui/src/commands.ts), read for the tests that
// compare it with the program's rows.

#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "dispatch/command_table.hpp"

namespace tavro::test {

// Command name -> its argument keys.
using PageCommands = std::map<std::string, std::set<std::string>>;

// Reads the `commands` object, one `name: ['key', ...],` per line. A line of
// another form fails the calling test, so the list cannot silently go unread.
PageCommands read_page_commands();

// One side of the program as the page sees it: a table of rows and how a
// name is looked up there.
struct ProgramSide {
    std::string_view owner;  // "program", "window": who lacks a command, in a failure
    std::span<const CommandRow> rows;
    // Whether a command the page lists belongs to this side.
    std::function<bool(std::string_view)> owns;
    // The row a call of that name reaches, or null.
    std::function<const CommandRow*(std::string_view)> find;
};

// Fails the calling test for each row the page does not list with the same
// argument keys, and for each listed command of this side that no row of it
// answers.
void expect_page_matches(const PageCommands& page, const ProgramSide& side);

}  // namespace tavro::test
