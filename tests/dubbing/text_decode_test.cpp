#include "dubbing/text_decode.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tavro {
namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(DecodeTextBytes, ByteTable) {
    const std::string nihao = "你好";
    const std::vector<Case> cases = {
        {"utf-8 without mark", bytes({0xE4, 0xBD, 0xA0, 0xE5, 0xA5, 0xBD}), nihao},
        {"utf-8 with mark", bytes({0xEF, 0xBB, 0xBF, 0xE4, 0xBD, 0xA0, 0xE5, 0xA5, 0xBD}), nihao},
        {"gbk", bytes({0xC4, 0xE3, 0xBA, 0xC3}), nihao},
        {"utf-16le", bytes({0xFF, 0xFE, 0x60, 0x4F, 0x7D, 0x59}), nihao},
        {"utf-16be", bytes({0xFE, 0xFF, 0x4F, 0x60, 0x59, 0x7D}), nihao},
        {"only utf-8 mark", bytes({0xEF, 0xBB, 0xBF}), ""},
        {"only utf-16le mark", bytes({0xFF, 0xFE}), ""},
        {"only utf-16be mark", bytes({0xFE, 0xFF}), ""},
        {"empty", "", ""},
        // a second mark after EF BB BF or FF FE decides the encoding
        {"utf-8 mark then le mark", bytes({0xEF, 0xBB, 0xBF, 0xFF, 0xFE, 0x60, 0x4F}), "你"},
        {"utf-8 mark then be mark", bytes({0xEF, 0xBB, 0xBF, 0xFE, 0xFF, 0x4F, 0x60}), "你"},
        {"utf-8 mark twice", bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 0x41}), "A"},
        {"le mark then utf-8 mark", bytes({0xFF, 0xFE, 0xEF, 0xBB, 0xBF, 0x41}), "A"},
        {"le mark then be mark", bytes({0xFF, 0xFE, 0xFE, 0xFF, 0x4F, 0x60}), "你"},
        {"le mark twice", bytes({0xFF, 0xFE, 0xFF, 0xFE, 0x41, 0x00}), "A"},
        // ... but never after FE FF: the second one is U+FEFF text
        {"be mark twice", bytes({0xFE, 0xFF, 0xFE, 0xFF, 0x00, 0x41}), "\uFEFFA"},
        // after a mark there is no fallback: malformed UTF-8 becomes U+FFFD
        {"utf-8 mark, bad byte", bytes({0xEF, 0xBB, 0xBF, 0x41, 0xC4, 0xE3, 0x42}), "A\uFFFD\uFFFDB"},
        // invalid UTF-8 without a mark falls back to GBK as a whole
        {"invalid utf-8 falls back", bytes({0x41, 0xC4, 0xE3, 0xE4, 0xBD, 0x80}), "A你浣\u20AC"},
        // odd UTF-16 input
        {"odd trailing byte", bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), "A\uFFFD"},
        {"lone lead surrogate", bytes({0xFF, 0xFE, 0x00, 0xD8, 0x41, 0x00}), "\uFFFDA"},
        {"lone trail surrogate", bytes({0xFF, 0xFE, 0x00, 0xDC, 0x41, 0x00}), "\uFFFDA"},
        {"lead surrogate at end", bytes({0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x00}), "A\uFFFD"},
        {"surrogate pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "😀"},
        {"two lead surrogates then pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}), "\uFFFD😀"},
        // line ends are left alone here (the import normalises them)
        {"line ends kept", "a\r\nb\rc", "a\r\nb\rc"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_text_bytes(c.input), c.expected) << c.name;
}

TEST(DecodeGb18030, WhatwgDecoderIncludingErrorRecovery) {
    const std::vector<Case> cases = {
        {"0x80 is the euro sign", bytes({0x80}), "\u20AC"},
        {"four bytes, first pointer", bytes({0x81, 0x30, 0x81, 0x30}), "\u0080"},
        {"four bytes, pointer 7457", bytes({0x81, 0x35, 0xF4, 0x37}), "\uE7C7"},
        {"four bytes, last bmp pointer", bytes({0x84, 0x31, 0xA4, 0x39}), "\uFFFF"},
        {"four bytes, supplementary", bytes({0x90, 0x30, 0x81, 0x30}), "\U00010000"},
        {"four bytes, last", bytes({0xE3, 0x32, 0x9A, 0x35}), "\U0010FFFF"},
        // a bad trail byte that is ASCII is read again as ASCII
        {"bad trail then space", bytes({0x81, 0x20, 0x41}), "\uFFFD A"},
        {"bad trail 0x7F", bytes({0xC4, 0x7F}), "\uFFFD\x7F"},
        // a non-ASCII bad trail byte is swallowed
        {"bad trail 0xFF", bytes({0x81, 0xFF, 0x41}), "\uFFFDA"},
        {"0xFF alone", bytes({0xFF, 0x41}), "\uFFFDA"},
        // second byte a digit, third not a lead: both are read again
        {"digit then space", bytes({0x81, 0x30, 0x20}), "\uFFFD0 "},
        // a well-formed four-byte sequence without a code point is one error
        // (unlike a bad fourth byte, its bytes are not read again)
        {"pointer past bmp ranges", bytes({0x84, 0x31, 0xA5, 0x30}), "\uFFFD"},
        {"pointer past 10FFFF", bytes({0xE3, 0x32, 0x9A, 0x36, 0x41}), "\uFFFDA"},
        {"fourth byte not a digit", bytes({0x81, 0x30, 0x81, 0x20}), "\uFFFD0\uFFFD "},
        {"truncated lead", bytes({0x41, 0xC4}), "A\uFFFD"},
        {"truncated four bytes", bytes({0x81, 0x30, 0x81}), "\uFFFD"},
        {"two-byte pair", bytes({0xA1, 0xA1, 0xB0, 0xA1}), "\u3000啊"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_gb18030(c.input), c.expected) << c.name;
}

// Well-formed samples decoded by another implementation of the same tables
// when the index was generated (tools/gen_gb18030_index.mjs).
TEST(DecodeGb18030, AgreesWithTheGeneratorSamples) {
    std::ifstream in(std::string(TAVRO_FIXTURES_DIR) + "/dubbing/gb18030_samples.txt");
    ASSERT_TRUE(in);
    auto unhex = [](const std::string& hex) {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    };
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos);
        EXPECT_EQ(decode_gb18030(unhex(line.substr(0, tab))), unhex(line.substr(tab + 1))) << line;
        ++count;
    }
    EXPECT_GT(count, 100);
}

}  // namespace
}  // namespace tavro
