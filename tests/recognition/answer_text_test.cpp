// Recognition answer helpers: the literal-notation repair, the SRT text,
// charset decoding and the detail of refused answers.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/record_readers.hpp"
#include "recognition/charset_text.hpp"
#include "recognition/literal_json.hpp"
#include "recognition/recognition_answer.hpp"
#include "recognition/srt_text.hpp"

namespace tavro {
namespace {

// A single-quoted Python-style dict or list becomes JSON, with True, False and None mapped outside
// strings too. Surrounding white space, U+3000 included, is trimmed. The result is nullopt when
// there is no single-quoted key to repair. Once a double-quoted value is present, True and False
// are left alone.
TEST(LiteralJson, TheEightCases) {
    struct Case {
        std::string input;
        std::optional<std::string> output;
    };
    const Case cases[] = {
        {"{'text': 'ok', 'segments': []}", R"({"text": "ok", "segments": []})"},
        {"[{'a': True, 'b': None}]", R"([{"a": true, "b": null}])"},
        {R"({'text': 'it\'s'})", R"({"text": "it's"})"},
        {" \u3000{'a': 1}\n ", R"({"a": 1})"},
        {R"({"text": "ok"})", std::nullopt},
        {"[1, 2]", std::nullopt},
        {"{", std::nullopt},
        {"", std::nullopt},
        {"{'", "{\""},
        {"[{", std::nullopt},
        {"{'f': [True], 'g':False, 'h': \"x\"}", "{\"f\": [True], \"g\":False, \"h\": \"x\"}"},
        {"{'t': 'a: True', 'p': '__TAVRO_ASR_ESCAPED_SINGLE_QUOTE__'}", R"({"t": "a: true", "p": "'"})"},
        {"{'x': False, 'y': None}", R"({"x": false, "y": null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_python_literal_json(c.input), c.output);
    }
    // The repaired forms parse as the answer; an apostrophe in a double-quoted value does not.
    EXPECT_TRUE(read_asr_response(*normalize_python_literal_json("{'text': 'ok', 'segments': []}")));
    // The repair turns the apostrophe inside "it's" into a quote, so the output no longer reads as
    // an answer.
    EXPECT_FALSE(read_asr_response(*normalize_python_literal_json(R"({'text': "it's", 'segments': []})")));
}

// Traced from the cases: an absent start reads as 0 and an absent end as start plus 1500 ms. A
// negative start is clamped to 0. An end not after its start becomes start plus 1 ms. Hours do not
// wrap: 360,000,000 ms is 100:00:00,000. Blank segments are skipped and do not take a cue number.
// With start kMax the end saturates at kMax instead of overflowing, and start kMax-1 with end 0
// gives end kMax.
TEST(SrtText, CueTimesAndNumbering) {
    using Seg = AsrSegment;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* what;
        std::vector<Seg> segments;
        std::string srt;
    };
    const Case cases[] = {
        {"absent times", {{"a", std::nullopt, std::nullopt}}, "1\n00:00:00,000 --> 00:00:01,500\na\n\n"},
        {"negative start", {{"a", -20, 10}}, "1\n00:00:00,000 --> 00:00:00,010\na\n\n"},
        {"equal times", {{"a", 5000, 5000}}, "1\n00:00:05,000 --> 00:00:05,001\na\n\n"},
        {"end before start", {{"a", 5000, 10}}, "1\n00:00:05,000 --> 00:00:05,001\na\n\n"},
        {"100 hours", {{"a", 360'000'000, 360'000'000 + 61'001}}, "1\n100:00:00,000 --> 100:01:01,001\na\n\n"},
        {"blank segments not numbered",
         {{"", 0, 1}, {"  ", 0, 1}, {"\u3000hi\n", 1000, 2000}, {"yo", 3000, std::nullopt}},
         "1\n00:00:01,000 --> 00:00:02,000\nhi\n\n2\n00:00:03,000 --> 00:00:04,500\nyo\n\n"},
        {"all blank", {{" ", 0, 1}, {"", std::nullopt, std::nullopt}}, ""},
        {"no segments", {}, ""},
        {"line breaks folded", {{"a\nb", 0, 1}}, "1\n00:00:00,000 --> 00:00:00,001\na b\n\n"},
        {"a timing line inside a segment is no cue",
         {{"-->\n\n99\n00:00:00,000 --> 00:00:01,000\ninjected", 0, 2000}, {"b", 3000, 4000}},
         "1\n00:00:00,000 --> 00:00:02,000\n--> 99 00:00:00,000 --> 00:00:01,000 injected\n\n"
         "2\n00:00:03,000 --> 00:00:04,000\nb\n\n"},
        {"only line breaks is blank", {{"\r\n\u2028\n", 0, 1}}, ""},
        {"absurd start saturates", {{"a", kMax, std::nullopt}},
         "1\n2562047788015:12:55,807 --> 2562047788015:12:55,807\na\n\n"},
        {"absurd start before an end", {{"a", kMax - 1, 0}},
         "1\n2562047788015:12:55,806 --> 2562047788015:12:55,807\na\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(srt_text(c.segments), c.srt);
    }
}

// Every kind of line break, including NEL, LS and PS, folds with the blanks beside it into one
// space. The ends are trimmed, blanks inside a line stay, and an invalid byte becomes U+FFFD.
TEST(SrtText, CueLineFoldsEveryKindOfLineBreak) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb\rc\vd\fe", "a b c d e"},
        {"a\u0085b\u2028c\u2029d", "a b c d"},
        {"  甲 \n\n\u3000 乙  ", "甲 乙"},  // blanks around a break fold with it
        {"a  b", "a  b"},                    // blanks inside a line stay
        {"\n\n", ""},
        {"bad \xff\nbyte", "bad \uFFFD byte"},
    };
    for (const auto& [text, line] : cases) EXPECT_EQ(cue_line(text), line) << text;
}

TEST(CharsetText, DeclaredCharsetsAndBadBytes) {
    // The charset parameter is matched whatever the case of its name, loses its quotes and stops
    // at the next ";".
    EXPECT_EQ(declared_charset("application/json"), "");
    EXPECT_EQ(declared_charset("text/html; charset=GBK"), "GBK");
    EXPECT_EQ(declared_charset("text/html;Charset=\"gb2312\" ; q=1"), "gb2312");
    // "中文" in GBK, then a byte GBK does not know as a lead byte.
    EXPECT_EQ(decode_body_text("\xd6\xd0\xce\xc4", "application/json; charset=gbk"), "中文");
    // A byte GBK rejects, a GBK lead cut off at the end, and invalid UTF-8 without a declared
    // charset each become one U+FFFD. An unknown charset leaves the text as it is.
    EXPECT_EQ(decode_body_text("a\xff" "b", "text/plain; charset=gbk"), "a\uFFFDb");
    EXPECT_EQ(decode_body_text("a\xd6", "text/plain; charset=gbk"), "a\uFFFD");
    EXPECT_EQ(decode_body_text("ok\xff", "application/json"), "ok\uFFFD");
    EXPECT_EQ(decode_body_text("ok", "text/plain; charset=no-such-charset"), "ok");
}

TEST(RecognitionAnswer, CleaningDetailAndMismatch) {
    // Repeated byte order marks and white space at both ends, U+3000 included, are all stripped.
    HttpResponse response{200, "\xEF\xBB\xBF\xEF\xBB\xBF \n{\"text\":\"x\"}\u3000\n", "application/json"};
    EXPECT_EQ(clean_answer_text(response), "{\"text\":\"x\"}");

    EXPECT_EQ(recognition_error_detail(R"({"detail":"model busy"})"), "model busy");
    EXPECT_EQ(recognition_error_detail(R"({"detail":""})"), "");
    // An object detail is written back compactly with its keys sorted, and a text that is not JSON
    // is cut to 400 bytes. The multibyte character past that point is dropped, not split.
    EXPECT_EQ(recognition_error_detail(R"({"detail":{"b":1,"a":[true]}})"), R"({"a":[true],"b":1})");
    EXPECT_EQ(recognition_error_detail(std::string(500, 'x')), std::string(400, 'x'));
    EXPECT_EQ(recognition_error_detail(std::string(450, 'x') + "中"), std::string(400, 'x'));

    EXPECT_TRUE(check_answer_status("ASR", 204, ""));
    // The message joins the service name, the status and its reason phrase; an empty detail leaves
    // nothing after the colon.
    EXPECT_EQ(check_answer_status("OCR", 503, R"({"detail":""})").error().message(), "OCR 返回 503 Service Unavailable: ");

    // The padding pushes the body past 1200 bytes, so the preview is visibly cut. Only the start
    // of the message is matched because its column number depends on where the parser fails.
    const std::string long_body = "{\"segments\": [{\"start_ms\": 1500.0}], \"pad\": \"" + std::string(1300, 'z') + "\"}";
    auto parsed = parse_recognition_answer("ASR", long_body, [](std::string_view t) { return read_asr_response(t); });
    ASSERT_FALSE(parsed);
    const std::string expected_prefix = "ASR 返回字段格式不匹配：invalid type: floating point `1500.0`, expected i64 at line 1 column ";
    EXPECT_TRUE(parsed.error().message().starts_with(expected_prefix)) << parsed.error().message();
    EXPECT_TRUE(parsed.error().message().ends_with("；返回预览：" + long_body.substr(0, 1200)));
}

}  // namespace
}  // namespace tavro
