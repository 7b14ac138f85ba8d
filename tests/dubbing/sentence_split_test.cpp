#include "dubbing/sentence_split.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace tavro {
namespace {

// A piece of exactly n characters: n-1 CJK characters and a full stop "。".
std::string piece(std::size_t n, const char* fill = "中") {
    std::string s;
    for (std::size_t i = 1; i < n; ++i) s += fill;
    return s + "。";
}

std::vector<std::size_t> lengths(const std::vector<std::string>& segments) {
    std::vector<std::size_t> out;
    for (const auto& s : segments) out.push_back(count_chars(s));
    return out;
}

TEST(SplitSentences, MergesShortPiecesIntoTheirShorterNeighbour) {
    struct Case {
        std::vector<std::size_t> pieces;
        std::vector<std::size_t> expected;
    };
    const std::vector<Case> cases = {
        {{2, 2, 2}, {6}},
        {{6, 6, 6}, {18}},          // 12 still takes the third piece
        {{9, 9, 9}, {27}},          // join gives 18 and 9, the fold appends the 9
        {{21, 3, 19}, {21, 22}},    // the short piece goes to the shorter next one
        {{21, 3, 21}, {24, 21}},    // equal neighbours: the previous one wins
        {{16, 5, 5, 21}, {26, 21}},
        {{15, 15}, {15, 15}},
        {{15, 14}, {29}},
        {{14, 15}, {29}},
        {{14, 14}, {28}},
        {{1}, {1}},
        {{40}, {40}},
        {{3}, {3}},
    };
    for (const auto& c : cases) {
        std::string text;
        for (std::size_t n : c.pieces) text += piece(n) + " ";
        const auto segments = split_sentences(text);
        EXPECT_EQ(lengths(segments), c.expected) << "pieces " << testing::PrintToString(c.pieces);
    }
}

TEST(SplitSentences, TextCases) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {" \t\r\n\u3000 \n", {}},
        {"甲。乙。丙。", {"甲。乙。丙。"}},
        {"Hello world. This is a test! Is it? Yes; no.", {"Hello world. This is a test!Is it?Yes;no."}},
        // a line break does not cut and stays inside its piece
        {"第一行没有标点\n第二行在这里结束。", {"第一行没有标点\n第二行在这里结束。"}},
        // whitespace after the last cut character adds no piece
        {"你好！  \n\u3000", {"你好！"}},
        // consecutive cut characters each close a piece, joined back without gaps
        {"甲。乙！！！", {"甲。乙！！！"}},
        // no cut character at all: the trimmed text, however long
        {"  " + std::string(3000, 'a') + "\n", {std::string(3000, 'a')}},
        {"a", {"a"}},
        // U+3000 and U+00A0 are trimmed; U+200B and U+FEFF are not white space
        {"\u3000\u00A0你好\u00A0\u3000", {"你好"}},
        {"\u200B你好\uFEFF", {"\u200B你好\uFEFF"}},
        // commas, colons, ASCII full stops and ellipses never cut
        {"一，二：三、四…五.六", {"一，二：三、四…五.六"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_sentences(c.text), c.expected) << c.text;
}

TEST(SplitSentences, CountsCodePointsNotBytesOrGraphemes) {
    // "e" + combining acute + 12 CJK + "。" = 15 characters: long, so two
    // long pieces stay apart (as a grapheme count of 14 they would join).
    const std::string first = "e\u0301" + std::string() + piece(13);
    const auto segments = split_sentences(first + piece(15));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], first);
}

// The merging rules written out literally over an index, as a reference.
std::vector<std::string> reference_split(const std::string& text) {
    std::vector<std::u32string> pieces;
    std::u32string current;
    const std::u32string cut = U"!;?！；？。";
    auto add = [&] {
        const std::string t(trim(u32_to_utf8(current)));
        if (!t.empty()) pieces.push_back(utf8_to_u32(t));
        current.clear();
    };
    for (char32_t c : utf8_to_u32(trim(text))) {
        current += c;
        if (cut.find(c) != std::u32string::npos) add();
    }
    add();
    if (pieces.size() <= 1) {
        std::vector<std::string> out;
        for (auto& p : pieces) out.push_back(u32_to_utf8(p));
        return out;
    }
    std::vector<std::u32string> segs;
    for (auto& p : pieces) {
        if (!segs.empty() && segs.back().size() <= 14 && p.size() <= 14) segs.back() += p;
        else segs.push_back(p);
    }
    std::size_t i = 0;
    while (segs.size() > 1 && i < segs.size()) {
        if (segs[i].size() >= 15) { ++i; continue; }
        if (i == 0) { segs[1] = segs[0] + segs[1]; segs.erase(segs.begin()); continue; }
        if (i + 1 == segs.size() || segs[i + 1].size() >= segs[i - 1].size()) {
            segs[i - 1] += segs[i]; segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(i)); --i; continue;
        }
        segs[i + 1] = segs[i] + segs[i + 1]; segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(i));
    }
    std::vector<std::string> out;
    for (auto& s : segs) out.push_back(u32_to_utf8(s));
    return out;
}

TEST(SplitSentences, RandomTextsKeepTheInvariants) {
    const std::vector<std::string> alphabet = {"中", "文", "a", "b", " ", "\n", "。", "!", "？", "；",
                                               "，", ".", "\u3000", "e\u0301", "😀"};
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = static_cast<int>(rng() % 120);
        const bool sparse_cuts = rng() % 2 == 0;
        for (int k = 0; k < length; ++k) {
            std::size_t pick = rng() % alphabet.size();
            if (sparse_cuts && pick >= 6 && pick <= 9 && rng() % 4 != 0) pick = 0;
            text += alphabet[pick];
        }
        const auto segments = split_sentences(text);
        ASSERT_EQ(segments, reference_split(text)) << text;

        std::string joined, pieces_joined;
        for (const auto& s : segments) {
            EXPECT_FALSE(s.empty());
            EXPECT_EQ(trim(s), s);
            if (segments.size() >= 2) {
                EXPECT_GE(count_chars(s), 15u) << text;
            }
            joined += s;
        }
        // nothing is lost or inserted: the segments are the trimmed pieces in order
        std::string current;
        for (char32_t c : utf8_to_u32(text)) {
            append_utf8(current, c);
            if (std::u32string_view(U"!;?！；？。").find(c) != std::u32string_view::npos) {
                pieces_joined += trim(current);
                current.clear();
            }
        }
        pieces_joined += trim(current);
        EXPECT_EQ(joined, pieces_joined);
    }
}

}  // namespace
}  // namespace tavro
