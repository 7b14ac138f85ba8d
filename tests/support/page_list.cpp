/*
 * Scans the file line by line and skips everything before the exact `opening` line. Each later
 * line, up to one starting with "}", must match `row` whole, and its capture groups, without the
 * whole match, become one row.
 */
#include "support/page_list.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tavro::test {

std::vector<std::vector<std::string>> read_page_list(const std::string& path, std::string_view opening,
                                                     const std::regex& row) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::vector<std::vector<std::string>> rows;
    bool inside = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!inside) {
            inside = line == opening;
            continue;
        }
        if (line.starts_with("}")) break;
        std::smatch m;
        if (!std::regex_match(line, m, row)) {
            ADD_FAILURE() << "unreadable line in " << path << ": " << line;
            continue;
        }
        rows.emplace_back(m.begin() + 1, m.end());
    }
    EXPECT_FALSE(rows.empty()) << "no rows found in " << path << " after `" << opening << "`";
    return rows;
}

}  // namespace tavro::test
