/*
 * Parses strict semantic versions and orders them. parse_semver strips build metadata after the
 * first "+", then the pre-release after the first "-" of what remains. It then requires three
 * dot-separated numbers. compare_semver orders by the numbers first, then puts a release above its
 * pre-releases, then compares pre-release identifiers pair by pair.
 */
#include "updates/semver.hpp"

#include <algorithm>
#include <charconv>

namespace tavro {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

bool parse_number(std::string_view s, std::uint64_t& out) {
    // "0" is accepted and "01" is not. from_chars reports result_out_of_range above 2^64-1, so an
    // overflowing number is rejected.
    if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Always yields at least one part, and empty segments are kept: "a..b" gives "a", "", "b", which
// the identifier checks then reject.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_num = is_digits(a), b_num = is_digits(b);
    if (a_num && b_num) {
        // no leading zeros, so the longer number is the larger one
        if (a.size() != b.size()) return a.size() <=> b.size();
        // For digit strings of equal length, character order is numeric order: "12" < "19".
        return a.compare(b) <=> 0;
    }
    // A numeric identifier sorts below an alphanumeric one: "1.0.0-1" < "1.0.0-alpha".
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    auto invalid = [&] { return fail("不是有效的版本号：" + std::string(text)); };
    std::string_view rest = text;
    // Build identifiers are only validated and then discarded, so "1.0.0+a" and "1.0.0+b" parse to
    // equal values.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        for (auto id : split(rest.substr(plus + 1), '.'))
            if (!is_identifier(id)) return invalid();
        rest = rest.substr(0, plus);
    }
    SemVer v;
    // Only the first "-" starts the pre-release: "1.0.0-rc-1" has the single identifier "rc-1".
    // The leading-zero rule applies only to all-digit identifiers, so "01" fails and "0a" passes.
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto id : split(rest.substr(dash + 1), '.')) {
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id.front() == '0')) return invalid();
            v.prerelease.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    const auto core = split(rest, '.');
    if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
        !parse_number(core[2], v.patch))
        return invalid();
    return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // a release sorts after every pre-release of the same numbers
    const bool a_release = a.prerelease.empty(), b_release = b.prerelease.empty();
    if (a_release || b_release) {
        if (a_release == b_release) return std::strong_ordering::equal;
        return a_release ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // Shared positions are compared first; "1.0.0-alpha.2" < "1.0.0-beta" is decided at the first
    // identifier.
    const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = compare_identifier(a.prerelease[i], b.prerelease[i]); c != 0) return c;
    // When all shared identifiers are equal, the longer list wins: "1.0.0-alpha" <
    // "1.0.0-alpha.1".
    return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace tavro
