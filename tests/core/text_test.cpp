/*
 * Tests the text helpers: trimming, counting and cutting by Unicode scalar values, lossy UTF-8
 * decoding, OS error text and chained error context.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/text.hpp"

namespace tavro {
namespace {

// Only the ends are trimmed: the space inside '中 文' stays.
TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"  abc\t\n", "abc"},
        {"\u3000\u00A0中 文\u202F\u0085", "中 文"},
        {"\u2028\u2000x\u200A", "x"},
        {"\u200B x", "\u200B x"},  // zero width space is not White_Space
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

// 'a中😀' is 1+3+4 bytes but 3 scalar values; take_chars past the end returns the whole text.
TEST(Chars, CountAndCutByScalarValues) {
    EXPECT_EQ(count_chars("a中😀"), 3u);
    EXPECT_EQ(take_chars("a中😀b", 3), "a中😀");
    EXPECT_EQ(take_chars("ab", 5), "ab");
}

// E4 B8 is a valid but cut-off start, so it becomes one U+FFFD. ED A0 and C0 can start no valid
// form, so each byte gets its own.
TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubsequence) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"ok", "ok"},
        {"\xFF", "\uFFFD"},
        {"a\xE4\xB8", "a\uFFFD"},            // truncated 3-byte sequence: one U+FFFD
        {"\xE4\xB8" "a", "\uFFFD" "a"},      // the breaking byte starts afresh
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogates are refused byte by byte
        {"\xF0\x9F\x98\x80", "😀"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},        // overlong form
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_TRUE(is_valid_utf8("中文"));
}

TEST(OsErrorText, CarriesTheErrnoNumber) {
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

TEST(ErrorContext, ChainsOutermostFirstAndBuildsMessagesOnlyOnFailure) {
    int built = 0;
    // The message closure runs only on failure. chain() joins the levels from outer to inner with
    // ': ', while message() and error_to_string show the outer one only.
    Result<int> ok = with_error_context(Result<int>(7), [&] { ++built; return std::string("x"); });
    EXPECT_EQ(*ok, 7);
    EXPECT_EQ(built, 0);

    Result<int> inner = fail("connection refused");
    auto middle = with_error_context(std::move(inner), [] { return std::string("无法连接 TTS 服务：http://h/tts"); });
    auto outer = with_error_context(std::move(middle), [] { return std::string("生成失败"); });
    ASSERT_FALSE(outer);
    EXPECT_EQ(outer.error().message(), "生成失败");
    EXPECT_EQ(outer.error().chain(), "生成失败: 无法连接 TTS 服务：http://h/tts: connection refused");
    EXPECT_EQ(error_to_string(outer.error()), "生成失败");
}

}  // namespace
}  // namespace tavro
