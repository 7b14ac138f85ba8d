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

}  // namespace tavro::test
