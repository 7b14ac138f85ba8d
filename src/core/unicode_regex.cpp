#include "core/unicode_regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tavro {

namespace {

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};

}  // namespace

UnicodeRegex::UnicodeRegex(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                          &error, &offset, nullptr);
    if (code_ == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        std::fprintf(stderr, "regular expression %.*s does not compile at %zu: %s\n", static_cast<int>(pattern.size()),
                     pattern.data(), static_cast<std::size_t>(offset), reinterpret_cast<const char*>(message));
        std::abort();
    }
    // The JIT only speeds matching up; without it the interpreter gives the same results.
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

UnicodeRegex::~UnicodeRegex() { pcre2_code_free(code_); }

std::vector<UnicodeRegex::Match> UnicodeRegex::find_all(std::string_view subject) const {
    std::vector<Match> matches;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create_from_pattern(code_, nullptr));
    if (!data) return matches;
    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    PCRE2_SIZE start = 0;
    std::uint32_t options = 0;
    while (start <= subject.size()) {
        const int rc = pcre2_match(code_, text, subject.size(), start, options, data.get(), nullptr);
        // PCRE2_ERROR_NOMATCH ends the list; so do the match and depth
        // limits and every other error.
        if (rc < 0) break;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        Match m{ovector[0], ovector[1], {}};
        if (rc > 1 && ovector[2] != PCRE2_UNSET) m.group1 = subject.substr(ovector[2], ovector[3] - ovector[2]);
        matches.push_back(m);
        if (m.end == m.begin) {
            // An empty match: look for the next one from the following character.
            if (m.end == subject.size()) break;
            std::size_t next = m.end + 1;
            while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
            start = next;
        } else {
            start = m.end;
        }
        // The offset always sits on a character boundary after the first match.
        options = PCRE2_NO_UTF_CHECK;
    }
    return matches;
}

std::string UnicodeRegex::replace_all(std::string_view subject, std::string_view replacement) const {
    std::string out;
    out.reserve(subject.size());
    std::size_t pos = 0;
    for (const Match& m : find_all(subject)) {
        out.append(subject.substr(pos, m.begin - pos));
        out.append(replacement);
        pos = m.end;
    }
    out.append(subject.substr(pos));
    return out;
}

}  // namespace tavro
