/*
 * Pins the exact output of `clean_ocr_markdown`. HTML tables become pipe tables, circled numbers
 * and choice letters each start a new line, blank-line runs collapse and both ends are trimmed.
 * Further tests cover lossy reading of invalid UTF-8 and an unclosed table on long input.
 */
#include "recognition/markdown_cleanup.hpp"

#include <gtest/gtest.h>

namespace tavro {
namespace {

struct Case {
    const char* what;
    std::string input;
    std::string expected;
};

// The expected table outputs show how the text is built. The first row becomes the header and
// shorter rows are padded to its width. `&amp;` is replaced once before the other entities, so
// `&amp;lt;` ends as "<" while `&amp;amp;` ends as `&amp;`. Circled numbers split first, then
// choice letters a to h within each piece.
TEST(CleanOcrMarkdown, ExactOutputs) {
    const Case cases[] = {
        // tables
        {"header and data rows, short row padded",
         "前文\n<table border=\"1\"><tr><th>A</th><th>B</th></tr>\n<tr><td>1</td></tr></table>\n后文",
         "前文\n| A | B |\n| --- | --- |\n| 1 |  |\n\n后文"},
        {"cell padding, <br> and nested markup", "<TABLE><tr><td>  x<br>y </td><td><b>粗</b>体</td></tr></TABLE>",
         "| x y | 粗 体 |\n| --- | --- |"},
        {"table without cells vanishes", "上\n<table><tr></tr><tr>  </tr></table>\n下", "上\n\n下"},
        {"empty table vanishes", "上<table></table>下", "上下"},
        {"bar escaped", "<table><tr><td>a|b</td></tr></table>", "| a\\|b |\n| --- |"},
        {"entity chain, each over the whole text",
         "<table><tr><td>&amp;lt;x&amp;gt; &quot;q&quot; &amp;amp; a&nbsp;b</td></tr></table>",
         "| <x> \"q\" &amp; a b |\n| --- |"},
        {"entities and tags outside tables untouched", "&amp;lt; <b>x</b> &nbsp;", "&amp;lt; <b>x</b> &nbsp;"},
        {"text around a table on the same line", "前<table><tr><td>x</td></tr></table>后", "前| x |\n| --- |\n后"},
        {"multi-line cell text", "<table>\n<tr>\n<td>第一\n第二</td>\n</tr>\n</table>", "| 第一\n第二 |\n| --- |"},
        // circled numbers
        {"two circled numbers split", "① 甲 ② 乙", "① 甲\n② 乙"},
        {"text before the first circle stays", "题目：①甲②乙③丙", "题目：①甲\n②乙\n③丙"},
        {"a single circle stays whole", "① 只有一个", "① 只有一个"},
        // choice letters
        {"A. B. C.", "A. 苹果 B. 香蕉 C. 橘子", "A. 苹果\nB. 香蕉\nC. 橘子"},
        {"lower case with 、 and ．", "a、甲 b．乙", "a、甲\nb．乙"},
        {"letters after h do not count", "i. 一 j. 二", "i. 一 j. 二"},
        {"i. is not a second choice", "A. x i. y", "A. x i. y"},
        {"letter after a CJK character", "题A. 甲 题B. 乙", "题A. 甲 题B. 乙"},
        {"letter inside a word", "cab. 甲 dab. 乙", "cab. 甲 dab. 乙"},
        {"e.g. counts as two choices", "see e.g. this", "see e.\ng. this"},
        {"circles first, then choices inside each piece", "① A. 甲 B. 乙 ② C. 丙", "① A. 甲\nB. 乙\n② C. 丙"},
        {"leading white space stays on the first piece", "首行\n  缩进 ① 一 ② 二", "首行\n  缩进 ① 一\n② 二"},
        // lines
        {"blank runs collapse, ends trimmed", "\n\n  \n段一\n\n\n\n段二   \n\n", "段一\n\n段二"},
        {"CRLF", "第一行  \r\n第二行\r\n\r\n\r\n\r\n第三行\r\n", "第一行\n第二行\n\n第三行"},
        {"ideographic space is white space", "\u3000甲\u3000\n\u3000\n乙", "甲\n\n乙"},
        {"plain text unchanged", "普通文字，没有表格。", "普通文字，没有表格。"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(clean_ocr_markdown(c.input), c.expected) << c.what;
}

TEST(CleanOcrMarkdown, InvalidUtf8IsReadLossily) {
    // The invalid byte becomes U+FFFD and cleaning continues; the two circled numbers still split.
    EXPECT_EQ(clean_ocr_markdown("a\xff① x ② y"), "a\uFFFD① x\n② y");
}

// 20000 table openings with no closing tag: none is converted and the text comes back unchanged.
// The test checks that such input finishes.
TEST(CleanOcrMarkdown, UnclosedTableOnLongInputEnds) {
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "<table><tr><td>x";
    EXPECT_EQ(clean_ocr_markdown(big), big);
}

}  // namespace
}  // namespace tavro
