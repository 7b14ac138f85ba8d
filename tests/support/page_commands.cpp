#include "support/page_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace tavro::test {

PageCommands read_page_commands() {
    const std::string path = TAVRO_PAGE_COMMANDS;
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    static const std::regex row(R"(^\s*'?([a-z_:]+)'?: \[((?:'[A-Za-z]+'(?:, )?)*)\],$)");
    static const std::regex key(R"('([A-Za-z]+)')");
    PageCommands commands;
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
        std::set<std::string> keys;
        const std::string listed = m[2];
        for (auto it = std::sregex_iterator(listed.begin(), listed.end(), key); it != std::sregex_iterator(); ++it)
            keys.insert((*it)[1]);
        EXPECT_TRUE(commands.emplace(m[1], std::move(keys)).second) << "listed twice: " << m[1];
    }
    EXPECT_FALSE(commands.empty()) << "no commands found in " << path;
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
