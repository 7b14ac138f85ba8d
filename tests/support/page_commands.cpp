/*
 * Reads the page's command table through read_page_list and checks it both ways against one
 * program side. read_page_commands turns each matched line into a name and the set of its quoted
 * keys, and a duplicate name fails the test. expect_page_matches first demands that every row be
 * listed with exactly its argument keys. It then demands that every listed name the side owns
 * resolves to a row.
 */
#include "support/page_commands.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/page_list.hpp"

namespace tavro::test {

PageCommands read_page_commands() {
    // Group 1 is the name, optionally quoted, made of lowercase letters, '_' and ':'. Group 2 is
    // the bracketed list of single-quoted keys separated by ", ", and the line must end with "],".
    static const std::regex row(R"(^\s*'?([a-z_:]+)'?: \[((?:'[A-Za-z]+'(?:, )?)*)\],$)");
    static const std::regex key(R"('([A-Za-z]+)')");
    PageCommands commands;
    for (const auto& groups : read_page_list(TAVRO_PAGE_COMMANDS, "export const commands = {", row)) {
        const std::string& name = groups[0];
        const std::string& listed = groups[1];
        std::set<std::string> keys;
        for (auto it = std::sregex_iterator(listed.begin(), listed.end(), key); it != std::sregex_iterator(); ++it)
            keys.insert((*it)[1]);
        EXPECT_TRUE(commands.emplace(name, std::move(keys)).second) << "listed twice: " << name;
    }
    return commands;
}

void expect_page_matches(const PageCommands& page, const ProgramSide& side) {
    for (const CommandRow& row : side.rows) {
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
        if (!side.owns(name)) continue;
        EXPECT_NE(side.find(name), nullptr)
            << "the page lists `" << name << "`, which the " << side.owner << " does not have";
    }
}

}  // namespace tavro::test
