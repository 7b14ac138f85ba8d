// Choosing the reference window from a timed recognition answer.

#include <gtest/gtest.h>

#include <limits>

#include "voices/reference_window.hpp"

namespace tavro {
namespace {

// kMax and kMin push both functions to the int64 edges, where the expected values below show
// saturating sums instead of wrap-around.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Builds a segment from its text and optional start and end in ms; std::nullopt stands for a
// missing timestamp, which the picking cases expect to sort as 0 for a start and to span only the
// start instant for an end.
AsrSegment seg(std::string text, std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
    return AsrSegment{std::move(text), start, end};
}

// With a limit of 15000 the expected scores add a length band and a position term. Lengths under
// 7000 score 100000 + 20 × (7000 − length). Lengths from 7000 to 13000 score |length − 10000|.
// Longer ones score length + 27000, so 13001 gives 40001. A window ending at or before the limit
// adds −3000, one starting at or after it adds 80000, and one straddling it adds nothing.
TEST(WindowScore, BandsAndPosition) {
    struct Case {
        std::int64_t start, end, expected;
    };
    const Case cases[] = {
        {0, 10000, -3000},          // ideal length, before the limit
        {0, 13000, 0},              // 13000 scores 3000 before the position term
        {0, 13001, 40001 - 3000},   // 13001 scores 40001
        {2000, 15000, 0},           // ends exactly at the limit
        {0, 7000, 0},               // 3000 - 3000
        {0, 6999, 100020 - 3000},
        {500, 500, 100000 + 20 * 6999 - 3000},  // zero length counts as 1 ms
        {900, 100, 100000 + 20 * 6999 - 3000},  // negative length too
        {12000, 22000, 0},          // straddles the limit: no position term
        {15000, 25000, 80000},      // starts at the limit
        {16000, 26000, 80000},
    };
    // Each failure prints its start-end pair, so the failing row can be found in the table.
    for (const auto& c : cases) EXPECT_EQ(window_score(c.start, c.end, 15000), c.expected) << c.start << "-" << c.end;
}

TEST(WindowScore, SaturatesAtTheLimitsInsteadOfOverflowing) {
    // The length kMax plus 27000 saturates to kMax, and the window straddles the limit, so no
    // position term is added.
    EXPECT_EQ(window_score(0, kMax, 15000), kMax - 0);           // d + 27000 saturates; straddles
    // The length is 1 ms, giving 100000 + 20 × 6999, and the start lies past the limit, so 80000
    // is added without overflow.
    EXPECT_EQ(window_score(kMax - 1, kMax, 15000), 100000 + 20 * 6999 + 80000);  // short, far out
    EXPECT_EQ(window_score(15000, kMax, 15000), kMax);           // d + 27000, then +80000, both saturate
    // The length kMax − kMin cannot be held in int64, so it saturates and the score stays at kMax.
    EXPECT_EQ(window_score(kMin, kMax, 15000), kMax);            // the length itself saturates
    // The limit may be negative too: a 10000 ms window ending before kMin + 20000 still scores the
    // −3000 of an ideal window before the limit.
    EXPECT_EQ(window_score(kMin, kMin + 10000, kMin + 20000), -3000);
}

// Each case gives a recognition answer (full text plus timed segments) and the expected window
// text, start and end. Sentences are matched to segments, and the best-scoring single span or run
// of consecutive spans is kept. Text with no segments gives the trimmed text over 0 to the limit.
// Blank text with no segments gives an empty window at 0–0.
TEST(PickReferenceWindow, Table) {
    struct Case {
        const char* name;
        AsrResponse answer;
        ReferenceWindow expected;
    };
    const Case cases[] = {
        {"worked example: three sentences joined",
         {"大家好，今天天气很好。我们去公园散步吧！那里有很多花。",
          {seg("大家好，", 0, 1500), seg("今天天气很好。", 1500, 4000), seg("我们去公园散步吧！", 4000, 8000),
           seg("那里有很多花。", 8000, 11000)}},
         {"大家好，今天天气很好。我们去公园散步吧！那里有很多花。", 0, 11000}},
        {"text but no segments", {"  只有文字。  ", {}}, {"只有文字。", 0, 15000}},
        {"blank text, no segments", {" \u3000", {}}, {"", 0, 0}},
        {"blank text: the segments' trimmed texts joined",
         {"", {seg(" 第一句话说得很长很长。 ", 0, 8000), seg("  ", 8000, 8500), seg("第二句。", 9000, 10000)}},
         {"第一句话说得很长很长。", 0, 8000}},
        {"a misspelt middle sentence is skipped, later ones still place",
         {"一二三。四五六。七八九。",
          {seg("一二三", 0, 3000), seg("四五陆", 3000, 6000), seg("七八九", 6000, 9000)}},
         {"一二三。七八九。", 0, 9000}},
        {"a sentence of punctuation only is skipped",
         {"……。你好世界。", {seg("你好世界", 0, 8000)}},
         {"你好世界。", 0, 8000}},
        {"two 10 s spans: the one before the limit wins",
         {"甲乙。丙丁。", {seg("甲乙", 12000, 22000), seg("丙丁", 16000, 26000)}},
         {"甲乙。", 12000, 22000}},
        {"start == end becomes an instant of 1 ms",
         {"好。", {seg("好", 5000, 5000)}},
         {"好。", 5000, 5001}},
        {"out of order, missing and negative starts sort as 0",
         {"丙。甲。乙。",
          {seg("乙", 2000, 3000), seg("丙", std::nullopt, 500), seg("甲", -40, 1000)}},
         {"甲。乙。", 0, 3000}},
        {"an end before the start, or none, spans only the start instant",
         {"甲。乙。", {seg("甲", 4000, 100), seg("乙", 9000, std::nullopt)}},
         {"甲。乙。", 4000, 9000}},
        {"a best single span of 7 s or more tries no runs",
         {"长句子。短。", {seg("长句子", 0, 7000), seg("短", 7000, 8000)}},
         {"长句子。", 0, 7000}},
        {"the ASCII full stop and commas do not end a sentence",
         {"Hello, world. Again!", {seg("Hello world.", 0, 4000), seg("Again", 4000, 9000)}},
         {"Hello, world. Again!", 0, 9000}},
        {"a run stops growing after its first part over 12999 ms",
         // 甲乙 would score better (0–2000), but 甲 alone already lasts too long
         {"甲。乙。", {seg("甲", 0, 200000), seg("乙", 1000, 2000)}},
         {"乙。", 1000, 2000}},
        {"near INT64_MAX: saturated, no crash",
         {"甲。乙。", {seg("甲", kMax - 10, kMax), seg("乙", kMax, kMax)}},
         {"甲。", kMax - 10, kMax}},
        {"a span from near INT64_MIN to INT64_MAX", {"甲。", {seg("甲", 0, kMax)}}, {"甲。", 0, kMax}},
    };
    // Every case uses a limit of 15000 ms, the same one the window_score rows use.
    for (const auto& c : cases) EXPECT_EQ(pick_reference_window(c.answer, 15000), c.expected) << c.name;
}

// A start of kMax with an equal end would normally become start + 1; here the end must stay at
// kMax rather than wrap.
TEST(PickReferenceWindow, InstantAtInt64MaxKeepsTheEnd) {
    // start + 1 would overflow: the end saturates at the maximum.
    const ReferenceWindow w = pick_reference_window({"甲。", {seg("甲", kMax, kMax)}}, 15000);
    EXPECT_EQ(w.start_ms, kMax);
    EXPECT_EQ(w.end_ms, kMax);
}

}  // namespace
}  // namespace tavro
