#pragma once
// Choosing the reference clip for voice cloning from a timed recognition
// answer: whole sentences, placed on the segments' timeline, scored by how
// close they last to 10 s and how early they lie. A pure function.

#include <cstdint>
#include <string>

#include "core/records.hpp"

namespace tavro {

struct ReferenceWindow {
    std::string text;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    bool operator==(const ReferenceWindow&) const = default;
};

// Lower is better: 7–13 s scores |d − 10000|, shorter 100000 + 20 per missing
// millisecond below 7 s, longer d + 27000; −3000 when the span ends by
// `limit_ms`, +80000 when it starts at or after it. All arithmetic saturates
// at the 64-bit limits, so hostile timestamps cannot overflow.
std::int64_t window_score(std::int64_t start_ms, std::int64_t end_ms, std::int64_t limit_ms) noexcept;

// The best sentence or run of consecutive sentences. With nothing placed on
// the timeline: the whole text with 0..limit, or ("", 0, 0) when there is no
// text. The end is at least start + 1.
ReferenceWindow pick_reference_window(const AsrResponse& response, std::int64_t limit_ms);

}  // namespace tavro
