/*
 * Tests strict semantic version parsing and ordering. A table lists strings that must be accepted
 * or refused. Then every pair from a list sorted oldest first is compared, so the result must
 * match the order of the two indexes, equal pairs included.
 */
#include "updates/semver.hpp"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(SemVer, ParsesOnlyStrictVersions) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"0.1.11", true},        {"1.0.0-alpha.1", true}, {"1.0.0+build.5", true}, {"1.0.0-rc.1+exp.sha.5114f85", true},
        {"10.20.30", true},      {"1.0.0-0A.is.legal", true},
        {"v1.0.0", false},       {"1.0", false},          {"1.0.0.0", false},      {" 1.0.0", false},
        {"01.0.0", false},       {"1.0.0-01", false},     {"1.0.0-", false},       {"1.0.0+", false},
        {"1.0.0-a..b", false},   {"", false},             {"1.0.x", false},        {"99999999999999999999.0.0", false},
    };
    // The refused strings include a leading v, too few or too many parts, leading zeros in numeric
    // parts, empty identifiers, and a major number too large to hold.
    for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
}

TEST(SemVer, OrdersByPrecedence) {
    // each version is older than the next one (semver.org's own example, and more)
    const char* ordered[] = {"0.1.9",       "0.1.10",      "0.1.11",       "0.2.0",       "1.0.0-alpha",
                             "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",       "1.0.1",        "1.10.0",      "2.0.0"};
    const std::size_t n = std::size(ordered);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const auto a = parse_semver(ordered[i]), b = parse_semver(ordered[j]);
            ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[j];
            // i <=> j gives less, equal or greater by position, so each pair is checked in both
            // directions and each version against itself.
            EXPECT_EQ(compare_semver(*a, *b), i <=> j) << ordered[i] << " vs " << ordered[j];
        }
    }
    // build metadata takes no part
    EXPECT_EQ(compare_semver(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace tavro
