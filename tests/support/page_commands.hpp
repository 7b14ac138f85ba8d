#pragma once
// The page's list of commands (ui/src/commands.ts), read for the tests that
// compare it with the program's rows.

#include <map>
#include <set>
#include <string>

namespace tavro::test {

// Command name -> its argument keys.
using PageCommands = std::map<std::string, std::set<std::string>>;

// Reads the `commands` object, one `name: ['key', ...],` per line. A line of
// another form fails the calling test, so the list cannot silently go unread.
PageCommands read_page_commands();

}  // namespace tavro::test
