#include "recognition/srt_text.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/text.hpp"

namespace tavro {

namespace {

// start + add without overflow (absurd start_ms values come from the service).
std::int64_t saturating_add(std::int64_t start, std::int64_t add) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(start, add, &sum)) return std::numeric_limits<std::int64_t>::max();
    return sum;
}

// The length of the line break at the start of `text`, 0 when there is none:
// LF, CR, VT, FF, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR. Readers split
// cues at some or all of these; folding every one leaves no reader a break.
std::size_t line_break_at(std::string_view text) noexcept {
    if (text.empty()) return 0;
    switch (text.front()) {
    case '\n': case '\r': case '\v': case '\f': return 1;
    default: break;
    }
    if (text.starts_with("\xC2\x85")) return 2;
    if (text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9")) return 3;
    return 0;
}

}  // namespace

std::string cue_line(std::string_view text) {
    const std::string valid = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
    const std::string_view all = valid;
    std::string out;
    std::size_t line_start = 0;
    auto take_line = [&](std::size_t end) {
        const std::string_view line = trim(all.substr(line_start, end - line_start));
        if (line.empty()) return;
        if (!out.empty()) out += ' ';
        out.append(line);
    };
    // Byte by byte is safe: no break's bytes can occur inside another UTF-8 sequence.
    for (std::size_t i = 0; i < all.size();) {
        const std::size_t width = line_break_at(all.substr(i));
        if (width == 0) {
            ++i;
            continue;
        }
        take_line(i);
        i += width;
        line_start = i;
    }
    take_line(all.size());
    return out;
}

std::string srt_time(std::int64_t ms) {
    if (ms < 0) ms = 0;
    const std::int64_t hours = ms / 3'600'000;
    const std::int64_t rest = ms % 3'600'000;
    return fmt::format("{:02}:{:02}:{:02},{:03}", hours, rest / 60'000, rest % 60'000 / 1000, rest % 1000);
}

std::string srt_text(const std::vector<AsrSegment>& segments) {
    std::string out;
    std::size_t cue = 0;
    for (const AsrSegment& segment : segments) {
        const std::string text = cue_line(segment.text);
        if (text.empty()) continue;
        const std::int64_t start = segment.start_ms && *segment.start_ms > 0 ? *segment.start_ms : 0;
        std::int64_t end = segment.end_ms ? *segment.end_ms : saturating_add(start, 1500);
        if (end <= start) end = saturating_add(start, 1);
        fmt::format_to(std::back_inserter(out), "{}\n{} --> {}\n{}\n\n", ++cue, srt_time(start), srt_time(end), text);
    }
    return out;
}

}  // namespace tavro
