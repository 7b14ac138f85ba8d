#pragma once
// The SRT subtitle text built from a recognition answer's segments.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"

namespace tavro {

// "HH:MM:SS,mmm": hours not wrapped, at least two digits. Negative input is
// written as 0.
std::string srt_time(std::int64_t ms);

// A segment's text as one cue line: every run of line breaks (with the blanks
// around it) becomes one space. Recognised text comes from outside, and a
// blank line inside a cue would end it there and let the rest read as cues
// of its own ("99\n00:00:00,000 --> …").
std::string cue_line(std::string_view text);

// One cue per segment whose trimmed text is not blank, its text on one line
// (`cue_line`), numbered from 1 over the written cues only, each ending with
// an empty line. Start: start_ms when above 0, else 0; end: end_ms, else
// start + 1500; an end not after the start becomes start + 1. The sums
// saturate at the largest time instead of overflowing. Empty when no segment
// gave a cue.
std::string srt_text(const std::vector<AsrSegment>& segments);

}  // namespace tavro
