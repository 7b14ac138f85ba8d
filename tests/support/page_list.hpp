#pragma once
// A list the page declares in one of its TypeScript files (ui/src/*.ts),
// read line by line for the tests that compare it with the program's own.

#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::test {

// The rows of the list that opens with the line `opening` and ends at the
// next line starting with "}": for each row, the groups of `row` matched
// against the whole line, the first group at [0]. A line of another form
// fails the calling test, so the list cannot silently go unread; so does a
// list with no rows.
std::vector<std::vector<std::string>> read_page_list(const std::string& path, std::string_view opening,
                                                     const std::regex& row);

}  // namespace tavro::test
