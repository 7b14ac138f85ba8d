/*
 * Tests the strict JSON reader. parse_document either fails with "<problem> at line L column C" or
 * returns a tree that keeps object members in source order, duplicate keys included, and tells
 * integers from floating-point numbers. Text after the root value is not refused; its position is
 * recorded instead. describe names a found value in the form error messages use.
 */
#include <gtest/gtest.h>

#include "core/json_describe.hpp"
#include "core/json_strict_reader.hpp"

namespace tavro::json {
namespace {

// Answers an empty string on success, so each case compares the full error text.
std::string parse_error(std::string_view text) {
    auto doc = parse_document(text);
    return doc ? std::string() : doc.error().text();
}

TEST(StrictReader, MalformedTextFailsWithItsPosition) {
    struct Case { std::string text, error; };
    // The column points at the offending character: in "[1,]" column 4 is the "]" after the comma,
    // and empty input reports column 0. With 200 "[" the failure is at column 129, so 128 nested
    // arrays are accepted and the 129th is refused.
    const Case cases[] = {
        {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},  // a BOM is not whitespace
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[\"abc", "EOF while parsing a string at line 1 column 5"},
        {"[\n  \"中文\",\n  tru]", "expected ident at line 3 column 6"},
        {"[01]", "invalid number at line 1 column 3"},
        {"[1e999]", "number out of range at line 1 column 6"},
        {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"[\"\\q\"]", "invalid escape at line 1 column 4"},
        {"[\"\\ud800\"]", "lone leading surrogate in hex escape at line 1 column 8"},
        {"[\"\xff\"]", "invalid unicode code point at line 1 column 4"},
        {std::string(200, '['), "recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(StrictReader, KeepsMemberOrderDuplicatesAndNumberKinds) {
    // 18446744073709551616 is 2^64, one past the largest unsigned 64-bit value, so it is read as
    // floating point and shown as 18446744073709552000.0. -0 is also floating point, which keeps
    // its sign. The escaped surrogate pair joins into one emoji.
    auto doc = parse_document(R"( {"b":1,"a":-2,"b":1.5,"c":18446744073709551616,"d":-0,"e":"\u4e2d\ud83d\ude00"} x)");
    ASSERT_TRUE(doc) << doc.error().text();
    ASSERT_EQ(doc->root.members.size(), 6u);
    const auto& m = doc->root.members;
    EXPECT_EQ(m[0].key, "b");
    EXPECT_EQ(m[1].key, "a");
    EXPECT_EQ(m[2].key, "b");
    EXPECT_EQ(describe(m[0].value), "integer `1`");
    EXPECT_EQ(describe(m[1].value), "integer `-2`");
    EXPECT_EQ(describe(m[2].value), "floating point `1.5`");
    EXPECT_EQ(describe(m[3].value), "floating point `18446744073709552000.0`");
    EXPECT_EQ(describe(m[4].value), "floating point `-0.0`");
    EXPECT_EQ(m[5].value.text, "中😀");
    ASSERT_TRUE(doc->trailing);
    EXPECT_EQ(doc->trailing->column, 82u);  // the "x"
}

TEST(StrictReader, DescribesFoundValues) {
    // A string is described with its escapes put back; an empty array is a "sequence" and an empty
    // object a "map".
    auto doc = parse_document(R"([null,true,false,"a\"b\n",[],{}])");
    ASSERT_TRUE(doc);
    std::vector<std::string> found;
    for (const auto& item : doc->root.items) found.push_back(describe(item));
    EXPECT_EQ(found, (std::vector<std::string>{"null", "boolean `true`", "boolean `false`", R"(string "a\"b\n")",
                                               "sequence", "map"}));
}

}  // namespace
}  // namespace tavro::json
