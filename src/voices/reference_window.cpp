/*
 * Picks a reference clip from a timed speech-recognition answer. Segments are sorted by start, and
 * their normalised characters are laid out as one timeline. The full text is split into sentences,
 * which are found on that timeline in order; each takes the start of its first character and the
 * end of its last. Every placed sentence is scored alone by window_score, and when the best one is
 * under 7 s, runs of consecutive sentences are scored too, with a penalty for each extra sentence.
 * The sat_* helpers keep all duration and score arithmetic inside the 64-bit range.
 */
#include "voices/reference_window.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "core/file_utils.hpp"
#include "core/text.hpp"

namespace tavro {

namespace {

using i64 = std::int64_t;
constexpr i64 kMax = std::numeric_limits<i64>::max();
constexpr i64 kMin = std::numeric_limits<i64>::min();

// Addition can only overflow when a and b share a sign, so the sign of b alone tells which limit
// was passed.
i64 sat_add(i64 a, i64 b) noexcept {
    i64 out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? kMax : kMin;
}

// Subtraction overflows upward only when b is negative, so a negative b means the true result was
// too large.
i64 sat_sub(i64 a, i64 b) noexcept {
    i64 out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? kMax : kMin;
}

i64 sat_mul(i64 a, i64 b) noexcept {
    i64 out = 0;
    if (!__builtin_mul_overflow(a, b, &out)) return out;
    // Operands of the same sign have a positive true product, so the result saturates at the
    // maximum.
    return (a < 0) == (b < 0) ? kMax : kMin;
}

// Every character of a segment carries the whole segment's span.
struct TimelineChar {
    i64 start_ms;
    char32_t ch;
    i64 end_ms;
};

struct SentenceSpan {
    std::string text;
    i64 start_ms;
    i64 end_ms;
};

// The ASCII full stop and comma are not terminators, so they never split a sentence.
bool is_terminator(char32_t c) noexcept {
    switch (c) {
        case U'!': case U';': case U'?': case U'！': case U'；': case U'？': case U'。':
            return true;
        default:
            return false;
    }
}

// Spaces and punctuation are dropped so that a sentence matches the timeline however either text
// was punctuated.
std::u32string normalised(std::string_view text) {
    std::u32string out;
    for (char32_t c : utf8_to_u32(text))
        if (!is_space_or_punct(c)) out.push_back(c);
    return out;
}

std::vector<AsrSegment> sorted_segments(const AsrResponse& response) {
    std::vector<AsrSegment> segments = response.segments;
    // A missing or negative start sorts as 0, and the stable sort keeps response order among equal
    // keys.
    std::ranges::stable_sort(segments, std::less<>{},
                             [](const AsrSegment& s) { return std::max<i64>(s.start_ms.value_or(0), 0); });
    return segments;
}

std::vector<TimelineChar> build_timeline(const std::vector<AsrSegment>& segments) {
    std::vector<TimelineChar> timeline;
    for (const AsrSegment& s : segments) {
        // Times are clamped: start -5 with end 300 gives 0..300, and start 500 with end 200 or no
        // end gives 500..500.
        const i64 t0 = s.start_ms && *s.start_ms > 0 ? *s.start_ms : 0;
        const i64 t1 = s.end_ms && *s.end_ms >= t0 ? *s.end_ms : t0;
        for (char32_t c : normalised(s.text)) timeline.push_back({t0, c, t1});
    }
    return timeline;
}

std::string full_text(const AsrResponse& response, const std::vector<AsrSegment>& segments) {
    // The response's own text wins, and segment texts are joined with no separator only when it is
    // blank.
    std::string text(trim(response.text));
    if (!text.empty()) return text;
    for (const AsrSegment& s : segments) text += trim(s.text);
    return text;
}

// Split after each terminator; pieces are trimmed, empty ones dropped.
std::vector<std::string> split_sentences_at_terminators(std::string_view text) {
    std::vector<std::string> sentences;
    std::string piece;
    for (char32_t c : utf8_to_u32(trim(text))) {
        append_utf8(piece, c);
        if (!is_terminator(c)) continue;
        if (const std::string_view t = trim(piece); !t.empty()) sentences.emplace_back(t);
        piece.clear();
    }
    if (const std::string_view t = trim(piece); !t.empty()) sentences.emplace_back(t);
    return sentences;
}

// Each sentence is looked for only after the one placed before it.
std::vector<SentenceSpan> place_sentences(const std::vector<std::string>& sentences,
                                          const std::vector<TimelineChar>& timeline) {
    std::u32string chars;
    chars.reserve(timeline.size());
    for (const TimelineChar& t : timeline) chars.push_back(t.ch);

    std::vector<SentenceSpan> spans;
    std::size_t cursor = 0;
    for (const std::string& sentence : sentences) {
        const std::u32string wanted = normalised(sentence);
        if (wanted.empty()) continue;
        // A sentence that is not found is skipped without moving the cursor, so later sentences
        // can still be placed.
        const std::size_t at = chars.find(wanted, cursor);
        if (at == std::u32string::npos) continue;
        // Each character carries its segment's span, so a sentence inside one segment gets that
        // whole segment's times; wanted is non-empty, so at + size - 1 lies inside the match.
        spans.push_back({sentence, timeline[at].start_ms, timeline[at + wanted.size() - 1].end_ms});
        cursor = at + wanted.size();
    }
    return spans;
}

}  // namespace

i64 window_score(i64 start_ms, i64 end_ms, i64 limit_ms) noexcept {
    // Durations below 1 ms, including reversed spans, count as 1 ms.
    const i64 d1 = std::max<i64>(sat_sub(end_ms, start_ms), 1);
    i64 score = 0;
    // Examples: 8 s and 12 s both score 2000, 5 s scores 140000 and 15 s scores 42000. A span just
    // under 7 s jumps from 3000 to about 100020, so too short is penalised far more than too long.
    if (d1 >= 7000 && d1 <= 13000) score = d1 >= 10000 ? d1 - 10000 : 10000 - d1;
    else if (d1 < 7000) score = 100000 + 20 * (7000 - d1);
    else score = sat_add(d1, 27000);
    // A span that straddles the limit gets neither the 3000 bonus nor the 80000 penalty.
    if (end_ms <= limit_ms) return sat_sub(score, 3000);
    if (start_ms >= limit_ms) return sat_add(score, 80000);
    return score;
}

ReferenceWindow pick_reference_window(const AsrResponse& response, i64 limit_ms) {
    const std::vector<AsrSegment> segments = sorted_segments(response);
    const std::vector<TimelineChar> timeline = build_timeline(segments);
    const std::string text = full_text(response, segments);
    const std::vector<SentenceSpan> spans = place_sentences(split_sentences_at_terminators(text), timeline);
    // This branch is taken when no sentence could be placed, for example when there are no
    // segments or their text differs from the response text.
    if (spans.empty()) return text.empty() ? ReferenceWindow{} : ReferenceWindow{text, 0, limit_ms};

    // The best window is a run of spans first..last; a single span is a run of one.
    std::size_t best_first = 0;
    std::size_t best_last = 0;
    i64 best_score = window_score(spans[0].start_ms, spans[0].end_ms, limit_ms);
    for (std::size_t i = 1; i < spans.size(); ++i) {
        const i64 score = window_score(spans[i].start_ms, spans[i].end_ms, limit_ms);
        // Strict less-than keeps the earliest span among equal scores.
        if (score < best_score) best_first = best_last = i, best_score = score;
    }
    if (sat_sub(spans[best_first].end_ms, spans[best_first].start_ms) < 7000) {
        for (std::size_t a = 0; a < spans.size(); ++a) {
            for (std::size_t b = a; b < spans.size(); ++b) {
                const i64 start = spans[a].start_ms;
                const i64 end = spans[b].end_ms;
                // Example: sentences 0..4000 and 4200..9200 with limit 20000 form a 9200 ms run.
                // window_score gives 800 - 3000 = -2200, and one extra sentence adds 800, for
                // -1400.
                const i64 score = sat_add(window_score(start, end, limit_ms), sat_mul(800, static_cast<i64>(b - a)));
                if (score < best_score) best_first = a, best_last = b, best_score = score;
                // The run that first exceeds 12999 ms is still scored; only longer runs from the
                // same first sentence are skipped.
                if (sat_sub(end, start) > 12999) break;
            }
        }
    }

    ReferenceWindow best;
    // Sentences are trimmed and keep their terminators, so they are concatenated with no
    // separator.
    for (std::size_t i = best_first; i <= best_last; ++i) best.text += spans[i].text;
    best.start_ms = spans[best_first].start_ms;
    // A run with no length, such as 0..0 when segments carry no times, ends at start + 1.
    best.end_ms = std::max(spans[best_last].end_ms, sat_add(best.start_ms, 1));
    return best;
}

}  // namespace tavro
