#pragma once
// Semantic versions (semver.org 2.0.0) as the update manifest states them:
// MAJOR.MINOR.PATCH, an optional pre-release after "-" and optional build
// metadata after "+", which takes no part in the order.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavro {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers, empty for a release
};

// Strict: no leading "v", no blanks, no leading zeros in numbers.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, then a pre-release sorts before its release;
// numeric identifiers compare as numbers and below alphanumeric ones.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace tavro
