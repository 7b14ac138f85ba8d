// The page's list of events (ui/src/events.ts) against the program's
// (core/page_events.hpp): an event renamed, added or dropped on one side only
// fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "core/page_events.hpp"

namespace tavro {
namespace {

// The names of the `PageEvents` interface, one `'name': Payload` per line. A
// line of another form fails the test, so the list cannot silently go unread.
std::set<std::string> read_page_events() {
    const std::string path = TAVRO_PAGE_EVENTS;
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    static const std::regex row(R"(^  '([a-z:-]+)': \S.*$)");
    std::set<std::string> names;
    bool inside = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!inside) {
            inside = line == "export interface PageEvents {";
            continue;
        }
        if (line.starts_with("}")) break;
        std::smatch m;
        if (!std::regex_match(line, m, row)) {
            ADD_FAILURE() << "unreadable line in " << path << ": " << line;
            continue;
        }
        EXPECT_TRUE(names.insert(m[1]).second) << "listed twice: " << m[1];
    }
    EXPECT_FALSE(names.empty()) << "no events found in " << path;
    return names;
}

TEST(PageEvents, ThePageListsExactlyTheEventsTheProgramSends) {
    const std::set<std::string> page = read_page_events();
    std::set<std::string> program;
    for (const auto& [event, name] : kPageEvents) {
        EXPECT_TRUE(program.emplace(name).second) << "the program names two events `" << name << "`";
        EXPECT_TRUE(page.contains(std::string(name))) << "the page does not list `" << name << "`";
    }
    for (const std::string& name : page)
        EXPECT_TRUE(program.contains(name)) << "the page lists `" << name << "`, which the program never sends";
}

}  // namespace
}  // namespace tavro
