// The page's list of events (ui/src/events.ts) against the program's
// (core/page_events.hpp): an event renamed, added or dropped on one side only
// fails here.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "core/page_events.hpp"
#include "support/page_list.hpp"

namespace tavro {
namespace {

// The names of the `PageEvents` interface, one `'name': Payload` per line.
std::set<std::string> read_page_events() {
    static const std::regex row(R"(^  '([a-z:-]+)': \S.*$)");
    std::set<std::string> names;
    for (const auto& groups : test::read_page_list(TAVRO_PAGE_EVENTS, "export interface PageEvents {", row))
        EXPECT_TRUE(names.insert(groups[0]).second) << "listed twice: " << groups[0];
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
