#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/record_readers.hpp"

namespace tavro {
namespace {

struct Case {
    std::string input;
    std::string error;  // empty: reading succeeds
};

template <class T>
std::string error_of(const Result<T>& result) {
    return result ? std::string() : result.error().message();
}

// Command arguments arrive as the shell's parsed value.
nlohmann::json arg(const std::string& text) { return nlohmann::json::parse(text); }

const std::string kSub = R"("path":"/a.mp3","folder":"/","fileName":"a.mp3","srtPath":"/a.srt","status":"s","message":"m")";
const std::string kOcr = R"("path":"/i.png","folder":"/","fileName":"i.png","mdPath":"/i.md","docxPath":"/i.docx","status":"s","progress":0,"message":"m")";

TEST(ArgumentReaders, SubtitleFileItems) {
    const Case cases[] = {
        {"[]", ""},
        {"[{" + kSub + R"(,"progress":0}])", ""},
        {"[{" + kSub + R"(,"progress":12.5,"selected":true}])", ""},
        {"null", "invalid type: null, expected a sequence"},
        {"{}", "invalid type: map, expected a sequence"},
        {"[5]", "invalid type: integer `5`, expected struct SubtitleFileItem"},
        {"[{" + kSub + R"(,"progress":"0"}])", R"(invalid type: string "0", expected f64)"},
        {R"([{"path":"/a","folder":"/","fileName":"a","status":"s","progress":0,"message":""}])",
         "missing field `srtPath`"},
        {R"([{"path":5,"folder":"/","fileName":"a","srtPath":"x","status":null,"progress":0,"message":""}])",
         "invalid type: integer `5`, expected a string"},
        {R"([["/a","/","a","/a.srt","s",1,"m"]])", ""},
        {R"([["/a","/","a","/a.srt","s",1]])", "invalid length 6, expected struct SubtitleFileItem with 7 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(read_subtitle_file_items(arg(c.input))), c.error) << c.input;

    auto items = read_subtitle_file_items(arg("[{" + kSub + R"(,"progress":0}])"));
    ASSERT_TRUE(items);
    EXPECT_EQ((*items)[0].srt_path, "/a.srt");
    EXPECT_EQ((*items)[0].progress, 0.0);
}

TEST(ArgumentReaders, OcrFileItemsAndCrop) {
    auto with_crop = [](const std::string& crop) { return "[{" + kOcr + R"(,"crop":)" + crop + "}]"; };
    const Case cases[] = {
        {"[{" + kOcr + "}]", ""},
        {with_crop("null"), ""},
        {with_crop(R"({"x":1,"y":2,"width":4294967295,"height":4})"), ""},
        {with_crop("[1,2,3,4]"), ""},
        {with_crop(R"({"x":10.5,"y":0,"width":1,"height":1})"), "invalid type: floating point `10.5`, expected u32"},
        {with_crop(R"({"x":12.0,"y":0,"width":1,"height":1})"), "invalid type: floating point `12.0`, expected u32"},
        {with_crop(R"({"x":1e2,"y":0,"width":1,"height":1})"), "invalid type: floating point `100.0`, expected u32"},
        {with_crop(R"({"x":-1,"y":0,"width":1,"height":1})"), "invalid value: integer `-1`, expected u32"},
        {with_crop(R"({"x":10,"y":0,"width":4294967296,"height":1})"),
         "invalid value: integer `4294967296`, expected u32"},
        {with_crop(R"({"x":18446744073709551616,"y":0,"width":1,"height":1})"),
         "invalid type: floating point `18446744073709552000.0`, expected u32"},
        {with_crop(R"({"x":1,"y":2,"width":3})"), "missing field `height`"},
        {with_crop("[1,2,3]"), "invalid length 3, expected struct CropRect with 4 elements"},
        {with_crop(R"("1,2,3,4")"), R"(invalid type: string "1,2,3,4", expected struct CropRect)"},
        {R"([["/i","/","i","/i.md","/i.docx",null,"s",0,"m"]])", ""},
        {R"([["/i","/","i","/i.md","/i.docx",null,"s",0]])",
         "invalid length 8, expected struct OcrFileItem with 9 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(read_ocr_file_items(arg(c.input))), c.error) << c.input;

    auto items = read_ocr_file_items(arg(with_crop(R"({"x":1,"y":2,"width":3,"height":4})")));
    ASSERT_TRUE(items);
    ASSERT_TRUE((*items)[0].crop);
    EXPECT_EQ((*items)[0].crop->width, 3u);
    EXPECT_FALSE((*read_ocr_file_items(arg("[{" + kOcr + "}]")))[0].crop);
}

TEST(DraftReaders, ArgumentAndFileDifferOnLongArrays) {
    EXPECT_EQ(error_of(read_design_drafts(arg(R"([["l","v","t","/a.wav"]])"))), "");
    EXPECT_EQ(error_of(read_design_drafts(arg(R"([["l","v","t","/a.wav","x"]])"))),
              "invalid length 5, expected fewer elements in array");

    const Case file_cases[] = {
        {"[]", ""},
        {" \r\n[]\n", ""},
        {R"([["l","v","t","/a.wav"]])", ""},
        {R"([["a","b","c","d","e"]])", "trailing characters at line 1 column 19"},
        {R"([["a","b","c"]])", "invalid length 3, expected struct DesignDraft with 4 elements at line 1 column 14"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
        {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        {"[] x", "trailing characters at line 1 column 4"},
        {R"([{"localId":"a","localId":"b"}])", "duplicate field `localId` at line 1 column 25"},
        {R"([{"localId":"a"}])", "missing field `voiceId` at line 1 column 16"},
        {"[\n  {\"localId\": 5}\n]", "invalid type: integer `5`, expected a string at line 2 column 15"},
        {R"([{"localId":5}] x)", "invalid type: integer `5`, expected a string at line 1 column 13"},
        {R"([{"localId" "a"}])", "expected `:` at line 1 column 13"},
    };
    for (const auto& c : file_cases) EXPECT_EQ(error_of(read_design_drafts_file(c.input)), c.error) << c.input;

    // Document order: an unknown key is skipped whatever it holds.
    auto drafts = read_design_drafts_file(
        R"([{"audioPath":"/a","x":{"y":[1,{}]},"text":"说\"\n","voiceId":"v","localId":"1"}])");
    ASSERT_TRUE(drafts) << drafts.error().message();
    EXPECT_EQ((*drafts)[0].text, "说\"\n");
    EXPECT_EQ((*drafts)[0].local_id, "1");
}

TEST(ServiceAnswerReaders, RecognitionAnswers) {
    const Case ocr_cases[] = {
        {"{}", ""},
        {"[]", ""},
        {R"(["m","x",1.5,10])", ""},
        {R"(["m"])", ""},
        {R"(["m","x",1.5,10,5])", "trailing characters at line 1 column 17"},
        // the members the program does not use never fail the answer
        {R"({"new_tokens":-1})", ""},
        {R"({"new_tokens":5.0})", ""},
        {R"({"new_tokens":"5"})", ""},
        {R"({"elapsed_sec":"3"})", ""},
        {R"({"model":null,"elapsed_sec":null,"new_tokens":null})", ""},
        {R"({"model":{"name":"x"},"elapsed_sec":[1]})", ""},
        {R"({"markdown":null})", "invalid type: null, expected a string at line 1 column 16"},
        {R"({"markdown":5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
        {R"({"markdown":"a","markdown":"b"})", "duplicate field `markdown` at line 1 column 26"},
        {R"({"model":"a","model":"b"})", "duplicate field `model` at line 1 column 20"},
        {"null", "invalid type: null, expected struct OcrResponse at line 1 column 4"},
        {"1.5", "invalid type: floating point `1.5`, expected struct OcrResponse at line 1 column 3"},
    };
    for (const auto& c : ocr_cases) EXPECT_EQ(error_of(read_ocr_response(c.input)), c.error) << c.input;

    auto ocr = read_ocr_response(R"(["m","x",1.5,10])");
    ASSERT_TRUE(ocr);
    EXPECT_EQ(ocr->model.value, "x");
    EXPECT_EQ(ocr->elapsed_sec.value, 1.5);
    EXPECT_EQ(ocr->new_tokens.value, 10.0);
    ocr = read_ocr_response(R"({"elapsed_sec":3,"new_tokens":null})");
    ASSERT_TRUE(ocr);
    EXPECT_EQ(ocr->elapsed_sec.value, 3.0);
    EXPECT_FALSE(ocr->new_tokens.value);
    ocr = read_ocr_response(R"({"markdown":"文字","model":null,"new_tokens":12.0})");
    ASSERT_TRUE(ocr);
    EXPECT_EQ(ocr->markdown, "文字");
    EXPECT_FALSE(ocr->model.value);
    EXPECT_EQ(ocr->new_tokens.value, 12.0);

    const Case asr_cases[] = {
        {"{}", ""},
        {"[]", ""},
        {R"({"text":"t","language":"zh","timings":{"a":[1,{"b":null}]},"segments":[]})", ""},
        {R"({"text": null})", "invalid type: null, expected a string at line 1 column 13"},
        {R"({"segments": null})", "invalid type: null, expected a sequence at line 1 column 17"},
        {R"({"segments":[{"start_ms":250.5}]})", "invalid type: floating point `250.5`, expected i64 at line 1 column 30"},
        {R"({"segments":[{"start_ms":"250"}]})", R"(invalid type: string "250", expected i64 at line 1 column 30)"},
        {R"({"segments":[{"start_ms":9223372036854775808}]})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 44"},
        {R"({"segments":[5]})", "invalid type: integer `5`, expected struct AsrSegment at line 1 column 14"},
        {R"("text")", R"(invalid type: string "text", expected struct AsrResponse at line 1 column 6)"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    };
    for (const auto& c : asr_cases) EXPECT_EQ(error_of(read_asr_response(c.input)), c.error) << c.input;

    auto asr = read_asr_response(
        R"({"segments":[{"text":"a","start_ms":null,"end_ms":-9223372036854775808},["b",250]],"text":"ab"})");
    ASSERT_TRUE(asr) << asr.error().message();
    ASSERT_EQ(asr->segments.size(), 2u);
    EXPECT_FALSE(asr->segments[0].start_ms);
    EXPECT_EQ(asr->segments[0].end_ms, INT64_MIN);
    EXPECT_EQ(asr->segments[1].start_ms, 250);
    EXPECT_EQ(asr->text, "ab");
}

TEST(DataFileReaders, VoiceMetaAndTtsDesign) {
    const Case meta_cases[] = {
        {"{}", ""},
        {"[]", ""},
        {R"({"aliases":{"v":"A","v":"B"}})", ""},
        {R"({"aliases":{"v":5}})", "invalid type: integer `5`, expected a string at line 1 column 17"},
        {R"({"aliases":null})", "invalid type: null, expected a map at line 1 column 15"},
        {R"({"aliases":{},"aliases":{}})", "duplicate field `aliases` at line 1 column 23"},
    };
    for (const auto& c : meta_cases) EXPECT_EQ(error_of(read_voice_meta_file(c.input)), c.error) << c.input;
    EXPECT_EQ(read_voice_meta_file(R"({"aliases":{"v":"A","v":"B"}})")->aliases.at("v"), "B");

    const Case design_cases[] = {
        {"{}", ""},
        {"[]", ""},
        {R"({"voice_list":[{"category":"c","icon":"x","voices":[["n","i","s"]]}]})", ""},
        {R"({"voice_list":[["c","d"]]})", ""},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {R"({"emotion_suffix":[{"tag":1}]})", "invalid type: integer `1`, expected a string at line 1 column 27"},
        {R"({"voice_list":[true]})", "invalid type: boolean `true`, expected struct TtsDesignCategory at line 1 column 19"},
    };
    for (const auto& c : design_cases) EXPECT_EQ(error_of(read_tts_design_config(c.input)), c.error) << c.input;
    auto design = read_tts_design_config(R"({"voice_list":[["c","d"]]})");
    ASSERT_TRUE(design);
    EXPECT_EQ(design->voice_list[0].description, "d");
    EXPECT_TRUE(design->voice_list[0].voices.empty());
}

TEST(ServiceAnswerReaders, AsyncTaskInfo) {
    const Case cases[] = {
        {R"({"task_id":"t"})", ""},
        {R"( {"task_id":"t","extra":[1]} )", ""},
        {R"(["t","s","running",50])", ""},
        {"{}", "missing field `task_id` at line 1 column 2"},
        {"[]", "invalid length 0, expected struct AsyncTaskInfo with 5 elements at line 1 column 2"},
        {R"(["t",null,null,null,null,null])", "trailing characters at line 1 column 26"},
        {R"({"task_id":"t","progress":"50"})", R"(invalid type: string "50", expected f64 at line 1 column 30)"},
        {R"({"task_id":null})", "invalid type: null, expected a string at line 1 column 15"},
        {R"({"task_id":"t","status_code":5})", "invalid type: integer `5`, expected a string at line 1 column 30"},
        {R"({"task_id":"t","status":"a","status":"b"})", "duplicate field `status` at line 1 column 36"},
        {R"("t")", R"(invalid type: string "t", expected struct AsyncTaskInfo at line 1 column 3)"},
        {R"({"task_id":"t"} {})", "trailing characters at line 1 column 17"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(read_async_task_info(c.input)), c.error) << c.input;

    auto info = read_async_task_info(R"(["t","s","running",50])");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status_code, "running");
    EXPECT_EQ(info->progress, 50.0);
    EXPECT_FALSE(info->error);
}

TEST(ServiceAnswerReaders, VoiceEntry) {
    const Case cases[] = {
        {R"({"id":"v"})", ""},
        {R"({"voice_id":"v","name":null,"other":{}})", ""},
        {R"(["v","n"])", ""},
        {R"({"id":"a","voice_id":"b"})", "duplicate field `voice_id`"},
        {R"({"voice_id":5})", "invalid type: integer `5`, expected a string"},
        {R"({"voice_id":"v","name":{}})", "invalid type: map, expected a string"},
        {"{}", "missing field `voice_id`"},
        {"[]", "invalid length 0, expected struct VoiceEntry with 5 elements"},
        {R"(["v",null,null,null,null,null])", "invalid length 6, expected fewer elements in array"},
        {R"("v")", R"(invalid type: string "v", expected struct VoiceEntry)"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(read_voice_entry(arg(c.input))), c.error) << c.input;

    auto entry = read_voice_entry(arg(R"({"id":"v","name":null,"title":"T"})"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->voice_id, "v");
    EXPECT_FALSE(entry->name);
    EXPECT_EQ(entry->title, "T");
}

}  // namespace
}  // namespace tavro
