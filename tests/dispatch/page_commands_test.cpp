// The page's list of commands (ui/src/commands.ts) against the command table:
// a command or argument key renamed on one side only fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "dispatch/command_table.hpp"

namespace tavro {
namespace {

using Keys = std::set<std::string>;
using Commands = std::map<std::string, Keys>;

// Reads the `commands` object, one `name: ['key', ...],` per line. A line of
// another form fails the test, so the list cannot silently go unread.
Commands read_page_commands(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    static const std::regex row(R"(^\s*'?([a-z_:]+)'?: \[((?:'[A-Za-z]+'(?:, )?)*)\],$)");
    static const std::regex key(R"('([A-Za-z]+)')");
    Commands commands;
    bool inside = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!inside) {
            inside = line == "export const commands = {";
            continue;
        }
        if (line.starts_with("}")) break;
        std::smatch m;
        if (!std::regex_match(line, m, row)) {
            ADD_FAILURE() << "unreadable line in " << path << ": " << line;
            continue;
        }
        Keys keys;
        const std::string listed = m[2];
        for (auto it = std::sregex_iterator(listed.begin(), listed.end(), key); it != std::sregex_iterator(); ++it)
            keys.insert((*it)[1]);
        EXPECT_TRUE(commands.emplace(m[1], std::move(keys)).second) << "listed twice: " << m[1];
    }
    EXPECT_FALSE(commands.empty()) << "no commands found in " << path;
    return commands;
}

TEST(PageCommands, MatchTheCommandTableByNameAndKeys) {
    const Commands page = read_page_commands(TAVRO_PAGE_COMMANDS);
    for (const CommandRow& row : command_table()) {
        Keys keys;
        for (const ArgSpec& spec : row.args) keys.insert(std::string(spec.key));
        const auto listed = page.find(std::string(row.name));
        if (listed == page.end()) {
            ADD_FAILURE() << "the page does not list `" << row.name << "`";
            continue;
        }
        EXPECT_EQ(listed->second, keys) << "argument keys of `" << row.name << "`";
    }
    for (const auto& [name, keys] : page) {
        if (name.starts_with("shell:")) continue;  // the window's own operations, not in this table
        EXPECT_NE(find_command(name), nullptr) << "the page lists `" << name << "`, which the program does not have";
    }
}

}  // namespace
}  // namespace tavro
