#pragma once
// Regular expressions over UTF-8 text with Unicode semantics: PCRE2 compiled
// in UTF and UCP mode, so a class such as [①②] matches whole characters (not
// single bytes) and \b, \w and \s know CJK letters and Unicode white space.
// std::regex has no inline flags or dot-all and an ASCII \b; RE2's \b is
// ASCII-only as well.
//
// A compiled pattern is immutable and may be shared by any number of threads;
// every search allocates its own match data.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

typedef struct pcre2_real_code_8 pcre2_code_8;

namespace tavro {

class UnicodeRegex {
public:
    struct Match {
        std::size_t begin = 0;  // byte offsets into the subject
        std::size_t end = 0;
        std::string_view group1;  // empty when the pattern has no group 1 or it did not take part
    };

    // The pattern is a constant of the program: one that does not compile is
    // a programming error and aborts with the compiler's message.
    explicit UnicodeRegex(std::string_view pattern);
    ~UnicodeRegex();
    UnicodeRegex(const UnicodeRegex&) = delete;
    UnicodeRegex& operator=(const UnicodeRegex&) = delete;

    // The leftmost non-overlapping matches from the start of valid UTF-8
    // text. A search that exceeds PCRE2's match or depth limit (pathological
    // input) ends the list there: it counts as "no further match".
    std::vector<Match> find_all(std::string_view subject) const;

    // Every match replaced by `replacement` (taken literally).
    std::string replace_all(std::string_view subject, std::string_view replacement) const;

private:
    pcre2_code_8* code_ = nullptr;
};

}  // namespace tavro
