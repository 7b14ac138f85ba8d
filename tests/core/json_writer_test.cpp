/*
 * Tests the JSON writing helpers: float_text and float_display_text format numbers, append_string
 * quotes strings, and Writer builds a document from begin, key, value and end calls in compact or
 * pretty style, with take on an rvalue returning the text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_writer.hpp"

namespace tavro::json {
namespace {

// float_text uses plain notation from 1e-5 up to just below 1e16, adding ".0" to whole numbers,
// and exponent form such as "1e-6" or "1e16" outside that range, always with the shortest digits
// that round-trip. NaN and both infinities become null, since JSON has no literal for them.
TEST(FloatText, ShortestRoundTripWithPlainRangeAndExponentForm) {
    struct Case { double value; const char* text; };
    const Case cases[] = {
        {0.0, "0.0"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {0.85, "0.85"},
        {-0.7, "-0.7"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {9.999e15, "9999000000000000.0"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e16, "1e16"},
        {-2.5e20, "-2.5e20"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

// float_display_text never uses an exponent: 1.5e-7 becomes 0.00000015, and 2^64 is spelled out
// with ".0".
TEST(FloatDisplayText, AlwaysPlainWithDecimalPoint) {
    EXPECT_EQ(float_display_text(10.5), "10.5");
    EXPECT_EQ(float_display_text(100.0), "100.0");
    EXPECT_EQ(float_display_text(1.5e-7), "0.00000015");
    EXPECT_EQ(float_display_text(1.8446744073709552e19), "18446744073709552000.0");
}

TEST(StringEscaping, OnlyQuoteBackslashAndControls) {
    struct Case { std::string in; const char* out; };
    const Case cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"/\x7f中文😀", "\"/\x7f中文😀\""},
        {"bad\xff", "\"bad\uFFFD\""},  // invalid UTF-8 never reaches the output
    };
    for (const auto& c : cases) {
        std::string out;
        append_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(Writer, CompactAndPrettyForms) {
    auto build = [](Writer::Style style) {
        Writer w(style);
        w.begin_object();
        w.key("a");
        w.begin_array();
        w.integer(-1);
        w.unsigned_integer(2);
        w.null();
        w.end_array();
        w.key("b");
        w.begin_object();
        w.end_object();
        w.key("c");
        w.begin_array();
        w.end_array();
        w.key("d");
        w.boolean(true);
        w.end_object();
        return std::move(w).take();
    };
    EXPECT_EQ(build(Writer::Style::compact), R"({"a":[-1,2,null],"b":{},"c":[],"d":true})");
    // Pretty style indents two spaces per level and puts ": " after keys, while empty containers
    // stay as {} and [] in both styles.
    EXPECT_EQ(build(Writer::Style::pretty),
              "{\n  \"a\": [\n    -1,\n    2,\n    null\n  ],\n  \"b\": {},\n  \"c\": [],\n  \"d\": true\n}");
}

}  // namespace
}  // namespace tavro::json
