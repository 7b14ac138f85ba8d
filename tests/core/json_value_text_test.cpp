/*
 * Tests compact_json_text, which writes an nlohmann::json value as compact text. Object keys come
 * out sorted and floats take float_text's forms. Invalid UTF-8 becomes U+FFFD instead of throwing,
 * and nesting depth must not exhaust the stack.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_value_text.hpp"

namespace tavro {
namespace {

TEST(CompactJsonText, SortedMembersRecordFloatsAndNoThrowOnBadText) {
    const auto value = nlohmann::json::parse(R"({"z":[1,-2,0.00001,1e16,null,true],"a":{"y":"\"","b":{}},"m":[]})");
    EXPECT_EQ(compact_json_text(value), R"({"a":{"b":{},"y":"\""},"m":[],"z":[1,-2,0.00001,1e16,null,true]})");
    EXPECT_EQ(compact_json_text(nlohmann::json(std::string("bad\xff"))), "\"bad\uFFFD\"");
}

TEST(CompactJsonText, DeeplyNestedValueDoesNotExhaustTheStack) {
    // A 2 MB answer body nested a million levels deep.
    const std::size_t depth = 1'000'000;
    // One million "[" followed by one million "]" is 2 MB of text. The output must be exactly as
    // long, and the four characters starting at depth - 2 are the innermost "[[]]".
    const auto value = nlohmann::json::parse(std::string(depth, '[') + std::string(depth, ']'));
    const std::string text = compact_json_text(value);
    EXPECT_EQ(text.size(), 2 * depth);
    EXPECT_EQ(text.substr(depth - 2, 4), "[[]]");
}

}  // namespace
}  // namespace tavro
