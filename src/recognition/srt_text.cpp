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

}  // namespace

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
        const std::string_view text = trim(segment.text);
        if (text.empty()) continue;
        const std::int64_t start = segment.start_ms && *segment.start_ms > 0 ? *segment.start_ms : 0;
        std::int64_t end = segment.end_ms ? *segment.end_ms : saturating_add(start, 1500);
        if (end <= start) end = saturating_add(start, 1);
        fmt::format_to(std::back_inserter(out), "{}\n{} --> {}\n{}\n\n", ++cue, srt_time(start), srt_time(end), text);
    }
    return out;
}

}  // namespace tavro
