// The image recognition batch against the scripted fake service: crop, skip
// and merge rules, Word-only output, cancelling, temporary files, answers.

#include "recognition/ocr_batch.hpp"

#include <sys/stat.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "recognition/batch_rows.hpp"
#include "recognition/docx_pandoc.hpp"
#include "recognition/ocr_crop.hpp"
#include "recognition_kit.hpp"
#include "support/log_capture.hpp"
#include "support/fake_service.hpp"
#include "support/recording_sink.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeService;
using test::RecordingSink;
using test::TempDir;

// A W×H PNG (or another gdk-pixbuf format) of one colour.
void make_image(const fs::path& path, int width = 640, int height = 480, const char* type = "png") {
    // RGB without alpha at 8 bits per sample, filled with one colour and saved in the requested
    // format.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), type, nullptr, nullptr));
    g_object_unref(pixbuf);
}

// Decodes uploaded bytes to learn their size. It returns {-1, -1} when no pixbuf was produced, so
// non-image data fails the size comparison instead of crashing.
std::pair<int, int> image_size(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    std::pair<int, int> size{-1, -1};
    if (pixbuf) size = {gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
    g_object_unref(loader);
    return size;
}

// Copies the path first, because `replace_extension` changes its object.
std::string with_ext(const fs::path& image, const char* ext) { return fs::path(image).replace_extension(ext).string(); }

// Builds a row the way the scan would: path, folder, name, .md and .docx beside the image,
// optional crop, pending status, zero progress and an empty message.
OcrFileItem row_of(const fs::path& image, std::optional<CropRect> crop = std::nullopt) {
    return OcrFileItem{image.string(), image.parent_path().string(), image.filename().string(),
                       with_ext(image, ".md"), with_ext(image, ".docx"), crop, "pending", 0, ""};
}

class OcrBatchTest : public ::testing::Test {
protected:
    OcrBatchTest() {
        fs::create_directories(temp_parent());
        fs::create_directories(images());
        // Stands in for pandoc: copies the Markdown input to the output.
        test::write_script(tmp_ / "pandoc", "for a in \"$@\"; do prev=\"$cur\"; cur=\"$a\"; case \"$prev\" in markdown+tex_math_dollars) in=\"$a\";; esac; done; cp \"$in\" \"$cur\"");
        // The stop flags are shared pointers, so a service handler can set them while the batch
        // runs.
        env_.events = &sink_;
        env_.cancel_requested = std::make_shared<std::atomic<bool>>(false);
        env_.abandon_requested = std::make_shared<std::atomic<bool>>(false);
        env_.pandoc = tmp_ / "pandoc";
        env_.temp_parent = temp_parent();
        // The default answer has two circled items on one line, so the cleanup's split shows in
        // every written .md.
        answer(FakeReply::json(200, R"({"markdown":"① 甲 ② 乙\n","model":"m","elapsed_sec":1.5,"new_tokens":7})"));
    }

    fs::path images() const { return tmp_ / "图片"; }
    fs::path temp_parent() const { return tmp_ / "tmp"; }
    void answer(FakeReply reply) { service_.reply("POST", "/ocr", std::move(reply)); }

    OcrBatchSettings settings(bool md, bool word, bool merge, bool overwrite = false) const {
        // Fields in order: endpoint, the image-tag filter flag, max new tokens, overwrite,
        // Markdown, Word and merge.
        return OcrBatchSettings{service_.url("/ocr"), true, 4096, overwrite, md, word, merge};
    }

    Status run(const std::vector<OcrFileItem>& rows, const OcrBatchSettings& s) { return run_ocr_batch(rows, s, env_); }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : sink_.named("ocr-progress")) out.push_back(e["message"].get<std::string>());
        return out;
    }
    nlohmann::json done() const {
        auto all = sink_.named("ocr-done");
        // Yields null unless exactly one done event arrived, so a missing or repeated event fails
        // every comparison.
        return all.size() == 1 ? all[0] : nlohmann::json();
    }
    // Crops and drafts all go under temp_parent; an empty folder afterwards means everything was
    // removed.
    bool temp_parent_is_empty() const { return fs::is_empty(temp_parent()); }

    TempDir tmp_;
    FakeService service_;
    RecordingSink sink_;
    OcrBatchEnv env_;
};

TEST_F(OcrBatchTest, CropUploadsTheClampedRegionUnderItsTemporaryName) {
    make_image(images() / "a.png");
    // Crop x=600, width 100 on a 640-wide image clamps to width 640−600=40. The height of 100
    // fits, so the upload is 40×100.
    ASSERT_TRUE(run({row_of(images() / "a.png", CropRect{600, 10, 100, 100})}, settings(true, false, false)));

    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& parts = requests[0].parts;
    ASSERT_EQ(requests[0].part_names(), (std::vector<std::string>{"file", "filter_imgtags", "max_new_tokens"}));
    ASSERT_TRUE(parts[0].file_name);
    // The temporary name has a fixed prefix and ends with the row index, 0, and the image type.
    EXPECT_TRUE(parts[0].file_name->starts_with("tavro_ocr_crop_") && parts[0].file_name->ends_with("_0.png"))
        << *parts[0].file_name;
    EXPECT_EQ(image_size(parts[0].data), std::make_pair(40, 100));
    EXPECT_EQ(requests[0].part("filter_imgtags"), "true");
    EXPECT_EQ(requests[0].part("max_new_tokens"), "4096");
    // The cleaned text with a trailing newline.
    EXPECT_EQ(test::read_file(images() / "a.md"), "① 甲\n② 乙\n");
    EXPECT_EQ(messages(), (std::vector<std::string>{"正在调用 OCR 识别", "MD 已生成"}));
    EXPECT_TRUE(temp_parent_is_empty());
}

TEST_F(OcrBatchTest, WholeImageIsSentAsItIs) {
    make_image(images() / "b.png", 64, 48);
    ASSERT_TRUE(run({row_of(images() / "b.png")}, settings(true, false, false)));
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    // An uncropped image goes under its own name with its bytes unchanged.
    EXPECT_EQ(requests[0].parts[0].file_name, "b.png");
    EXPECT_EQ(requests[0].parts[0].data, test::read_file(images() / "b.png"));
    // the image part names no type of its own (libcurl would say image/png)
    EXPECT_EQ(requests[0].parts[0].content_type, std::nullopt);
}

TEST_F(OcrBatchTest, CropFailuresEndTheRowInTheCropForm) {
    make_image(images() / "a.png");
    test::write_file(images() / "bad.png", "not an image");
    // x=640 and y=480 each clamp to a zero-sized region. bad.png cannot be decoded. No request is
    // sent for any of them.
    ASSERT_TRUE(run({row_of(images() / "a.png", CropRect{640, 0, 10, 10}),
                     row_of(images() / "a.png", CropRect{0, 480, 10, 10}),
                     row_of(images() / "bad.png", CropRect{0, 0, 10, 10})},
                    settings(true, false, false)));
    const auto m = messages();
    // Each row sends a start message and a result, so the failures sit at odd indices.
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[1], "裁切图片失败：裁切区域无效：区域超出图片范围");
    EXPECT_EQ(m[3], "裁切图片失败：裁切区域无效：区域超出图片范围");
    EXPECT_EQ(m[5], "裁切图片失败：打开图片失败 " + (images() / "bad.png").string());
    EXPECT_EQ(done()["failed"], 3);
    EXPECT_EQ(service_.requests().size(), 0u);
}

// A pipe named like an image would hold the decoder or the upload forever,
// and so the whole batch: the row fails and the run goes on.
TEST_F(OcrBatchTest, AnImageThatIsNoRegularFileFailsItsRowUnread) {
    make_image(images() / "a.png");
    const fs::path pipe = images() / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The pipe is refused both with and without a crop, before anything is read. The third row
    // still runs.
    ASSERT_TRUE(run({row_of(pipe, CropRect{0, 0, 10, 10}), row_of(pipe), row_of(images() / "a.png")},
                    settings(true, false, false)));
    const auto m = messages();
    ASSERT_EQ(m.size(), 6u);
    const std::string refused = "失败：无法读取图片文件 " + pipe.string() + "：不是普通文件（管道），未读取";
    EXPECT_EQ(m[1], refused);
    EXPECT_EQ(m[3], refused);
    EXPECT_EQ(done()["failed"], 2);
    EXPECT_EQ(done()["processed"], 1);
    EXPECT_EQ(service_.requests().size(), 1u);
}

TEST_F(OcrBatchTest, NoTemporaryFileIsLeftWhenTheServiceIsDown) {
    make_image(images() / "a.png");
    auto s = settings(true, true, false);
    // A port nothing listens on, so the connection fails.
    s.endpoint = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/ocr";
    test::LogCapture log;
    // The row's failure does not fail the batch; it is reported in the log and in progress
    // messages.
    ASSERT_TRUE(run({row_of(images() / "a.png", CropRect{0, 0, 50, 50})}, s));
    // The log line names the item's position in the batch and its file name.
    EXPECT_EQ(log.count_containing(" 第 1/1 项「a.png」: 失败：无法连接 OCR 服务：" + s.endpoint), 1);
    EXPECT_EQ(log.count_containing("图片识别失败 batch="), 1);
    EXPECT_EQ(messages().back(), "失败：无法连接 OCR 服务：" + s.endpoint);
    EXPECT_TRUE(temp_parent_is_empty());
    EXPECT_FALSE(fs::exists(images() / "a.md"));
}

TEST_F(OcrBatchTest, SkipAndMergeRules) {
    make_image(images() / "a.png");
    make_image(images() / "b.png");
    const std::vector rows = {row_of(images() / "a.png"), row_of(images() / "b.png")};
    test::write_file(images() / "a.md", "old a");
    test::write_file(images() / "b.md", "old b");

    // Markdown only, every .md present: every image skipped.
    ASSERT_TRUE(run(rows, settings(true, false, false)));
    // With only Markdown asked and every .md present, each row is skipped without a request.
    EXPECT_EQ(messages(), (std::vector<std::string>{"跳过：同名输出已存在", "跳过：同名输出已存在"}));
    EXPECT_EQ(done()["processed"], 0);
    EXPECT_EQ(done()["skipped"], 2);
    EXPECT_EQ(service_.requests().size(), 0u);

    // With merged Word on nothing is skipped and the images' own files stay.
    RecordingSink second;
    // A fresh sink, so the counts cover only the second run.
    env_.events = &second;
    // With merge on nothing is skipped. Each row reports Markdown generated, but the existing a.md
    // keeps its old contents.
    ASSERT_TRUE(run(rows, settings(true, false, true)));
    const auto progress = second.named("ocr-progress");
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress[1]["message"], "MD 已生成");
    EXPECT_EQ(progress[3]["message"], "MD 已生成");
    EXPECT_EQ(test::read_file(images() / "a.md"), "old a");
    const auto end = second.named("ocr-done").at(0);
    EXPECT_EQ(end["processed"], 2);
    ASSERT_TRUE(end["mergeOutput"].is_string());
    const fs::path merged = end["mergeOutput"].get<std::string>();
    EXPECT_EQ(merged.parent_path(), images());
    EXPECT_TRUE(merged.filename().string().starts_with("合并OCR_"));
    // The merged document joins the cleaned texts with a blank line and has no trailing newline,
    // unlike the per-row files.
    EXPECT_EQ(test::read_file(merged), "① 甲\n② 乙\n\n① 甲\n② 乙");
    EXPECT_TRUE(end["mergeError"].is_null());
    EXPECT_TRUE(temp_parent_is_empty());
}

TEST_F(OcrBatchTest, WordOnlyLeavesNoMarkdown) {
    make_image(images() / "a.png");
    ASSERT_TRUE(run({row_of(images() / "a.png")}, settings(false, true, false)));
    // Three messages: the call, the conversion, and the result.
    EXPECT_EQ(messages(), (std::vector<std::string>{"正在调用 OCR 识别", "正在用 pandoc 转换 Word", "MD / DOCX 已生成"}));
    // The .docx equals the cleaned text because the fake pandoc copies its input. The Markdown
    // served only as input and is gone.
    EXPECT_EQ(test::read_file(images() / "a.docx"), "① 甲\n② 乙\n");
    EXPECT_FALSE(fs::exists(images() / "a.md"));
    EXPECT_TRUE(temp_parent_is_empty());
}

TEST_F(OcrBatchTest, MergeGoesToTheFirstRowsFolderEvenWhenThatRowFailed) {
    fs::create_directories(tmp_ / "second");
    make_image(images() / "a.png");
    make_image(tmp_ / "second" / "b.png");
    // The first row fails on a crop past the image's width, yet the merged document still goes to
    // that row's folder.
    ASSERT_TRUE(run({row_of(images() / "a.png", CropRect{999, 0, 5, 5}), row_of(tmp_ / "second" / "b.png")},
                    settings(true, false, true)));
    const auto end = done();
    EXPECT_EQ(end["failed"], 1);
    ASSERT_TRUE(end["mergeOutput"].is_string());
    EXPECT_EQ(fs::path(end["mergeOutput"].get<std::string>()).parent_path(), images());
}

// The service takes the first image and never answers; the user cancels.
// The upload is given up at once: the row ends cancelled with nothing
// written, no later row starts and no merged document is made.
TEST_F(OcrBatchTest, CancelGivesUpTheUploadOfAServiceThatNeverAnswers) {
    for (const char* name : {"a.png", "b.png", "c.png"}) make_image(images() / name);
    test::Gate never;
    std::atomic<int> calls{0};
    // The handler runs on the service's thread. It sets abandon before cancel, then blocks, so no
    // reply arrives while the batch waits.
    const auto ocr = service_.on("POST", "/ocr", [&](const test::RecordedRequest&) {
        if (++calls == 1) {
            // cancel_ocr, arriving while the first image is being recognised
            env_.abandon_requested->store(true);
            env_.cancel_requested->store(true);
            never.wait();                        // opened only once the run has ended
        }
        return FakeReply::json(200, R"({"markdown":"x"})");
    });
    const Status ran = run({row_of(images() / "a.png"), row_of(images() / "b.png"), row_of(images() / "c.png")},
                           settings(true, false, true));
    // Opened after the run has returned, so the blocked handler can finish, and before any
    // assertion can end the test early.
    never.open();
    ASSERT_TRUE(ran);
    EXPECT_EQ(calls, 1);
    const auto end = done();
    EXPECT_EQ(end["cancelled"], true);
    EXPECT_EQ(end["processed"], 0);
    EXPECT_EQ(end["failed"], 0);
    EXPECT_TRUE(end["mergeOutput"].is_null());
    EXPECT_TRUE(end["mergeError"].is_null());
    const auto progress = sink_.named("ocr-progress");
    // Every progress event names row 1, so no later row started.
    for (const auto& e : progress) EXPECT_EQ(e["currentIndex"], 1);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["status"], "cancelled");
    EXPECT_EQ(progress.back()["message"], kRowCancelledMessage);
    EXPECT_FALSE(fs::exists(images() / "a.md"));
    EXPECT_TRUE(temp_parent_is_empty());
}

TEST_F(OcrBatchTest, AnswersAndTheirFailures) {
    make_image(images() / "a.png");
    struct Case {
        const char* what;
        FakeReply reply;
        std::string last_message;
        std::string md = {};  // the .md written; empty when the row failed
    };
    // A 2000-character body; the message keeps only its first 400 characters.
    const std::string long_html = "<html>" + std::string(2000, 'x') + "</html>";
    const Case cases[] = {
        {"literal form through the normaliser", FakeReply::text(200, "{'markdown': 'A. 一 B. 二', 'model': None}"),
         "MD 已生成", "A. 一\nB. 二\n"},
        {"unused members read leniently",
         FakeReply::json(200, R"({"markdown":"文字","model":null,"elapsed_sec":"slow","new_tokens":12.0})"),
         "MD 已生成", "文字\n"},
        {"blank markdown", FakeReply::json(200, R"({"markdown":" \n"})"), "失败：OCR 未返回识别文本"},
        {"strict markdown", FakeReply::json(200, R"({"markdown":null})"),
         "失败：OCR 返回字段格式不匹配：invalid type: null, expected a string at line 1 column 16；返回预览：{\"markdown\":null}"},
        {"500 with detail", FakeReply::json(500, R"({"detail":"显存不足"})"),
         "失败：OCR 返回 500 Internal Server Error: 显存不足"},
        {"long body", FakeReply::text(502, long_html),
         "失败：OCR 返回 502 Bad Gateway: " + long_html.substr(0, 400)},
    };
    // Each case gets a fresh sink and reply, and a.md is removed so the row is not skipped.
    for (const Case& c : cases) {
        RecordingSink sink;
        env_.events = &sink;
        answer(c.reply);
        std::error_code ec;
        // The error_code overload, so a missing file is not an error.
        fs::remove(images() / "a.md", ec);
        ASSERT_TRUE(run({row_of(images() / "a.png")}, settings(true, false, false))) << c.what;
        const auto progress = sink.named("ocr-progress");
        ASSERT_FALSE(progress.empty()) << c.what;
        EXPECT_EQ(progress.back()["message"], c.last_message) << c.what;
        // An absent .md compares as the empty string.
        EXPECT_EQ(fs::exists(images() / "a.md") ? test::read_file(images() / "a.md") : "", c.md) << c.what;
    }
}

TEST_F(OcrBatchTest, EmptyCleanedTextWritesANewlineAndNothingToMerge) {
    make_image(images() / "a.png");
    // A table without cells cleans to empty text.
    answer(FakeReply::json(200, R"({"markdown":"<table><tr></tr></table>"})"));
    ASSERT_TRUE(run({row_of(images() / "a.png")}, settings(true, false, true)));
    // The row file still receives a single newline, while the merged document holds nothing.
    EXPECT_EQ(test::read_file(images() / "a.md"), "\n");
    ASSERT_TRUE(done()["mergeOutput"].is_string());
    EXPECT_EQ(test::read_file(done()["mergeOutput"].get<std::string>()), "");
}

TEST_F(OcrBatchTest, AllFailedMakesNoMergedDocument) {
    make_image(images() / "a.png");
    answer(FakeReply::json(500, R"({"detail":"x"})"));
    ASSERT_TRUE(run({row_of(images() / "a.png")}, settings(true, false, true)));
    // With no row succeeding, neither a merged document nor a merge error is reported.
    EXPECT_TRUE(done()["mergeOutput"].is_null());
    EXPECT_TRUE(done()["mergeError"].is_null());
}

TEST_F(OcrBatchTest, SetUpRefusalsSendNoEvents) {
    make_image(images() / "a.png");
    // Word output needs pandoc; without it the batch is refused before any event is sent.
    env_.pandoc.reset();
    auto refused = run({row_of(images() / "a.png")}, settings(true, true, false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "未找到 pandoc，无法生成 Word。请安装 pandoc：apt install pandoc");
    EXPECT_TRUE(sink_.events().empty());
    // Markdown alone needs no converter.
    EXPECT_TRUE(run({row_of(images() / "a.png")}, settings(true, false, false)));
}

TEST_F(OcrBatchTest, TheCommandChecksItsArgumentsAndClearsTheStopFlag) {
    make_image(images() / "a.png");
    AppHandle app;
    app.state = std::make_shared<AppState>();
    auto events = std::make_shared<RecordingSink>();
    app.events = events;
    // A stop flag left set, as by an earlier batch.
    app.state->cancel_requested->store(true);

    // The empty list is refused first, even with no output chosen.
    EXPECT_EQ(start_ocr_batch(app, {.files = {}, .settings = settings(false, false, false)}).error(),
              "没有可处理的图片文件");
    const StartOcrBatchArgs no_output{.files = {row_of(images() / "a.png")}, .settings = settings(false, false, false)};
    EXPECT_EQ(start_ocr_batch(app, no_output).error(), "至少选择一种输出：md、Word 或合并 Word");
    EXPECT_TRUE(app.state->cancel_requested->load());  // checks come before the flag is touched
    EXPECT_TRUE(events->events().empty());

    // A stop left over from an earlier batch does not stop this one.
    ASSERT_TRUE(
        start_ocr_batch(app, {.files = {row_of(images() / "a.png")}, .settings = settings(true, false, false)}));
    // Starting the batch cleared the flag, and the done event is already recorded when
    // `start_ocr_batch` returns.
    EXPECT_FALSE(app.state->cancel_requested->load());
    ASSERT_EQ(events->named("ocr-done").size(), 1u);
    EXPECT_EQ(events->named("ocr-done")[0]["processed"], 1);
    EXPECT_EQ(test::read_file(images() / "a.md"), "① 甲\n② 乙\n");
}

TEST(OcrImages, WebpLoaderIsRegistered) { EXPECT_TRUE(webp_images_supported()); }

// `clamp_crop` limits x and y to the image size and the width and height to what remains. Width
// 100 at x=600 on 640 becomes 40, and x=640 gives width 0. The largest 32-bit unsigned values
// clamp to the full image or to the corner, with no overflow in x plus width.
TEST(OcrImages, ClampTable) {
    struct Case {
        CropRect in, out;
    };
    const Case cases[] = {
        {{600, 10, 100, 100}, {600, 10, 40, 100}},
        {{640, 0, 10, 10}, {640, 0, 0, 10}},
        {{0, 0, 4294967295u, 4294967295u}, {0, 0, 640, 480}},
        {{4294967295u, 4294967295u, 1, 1}, {640, 480, 0, 0}},
    };
    for (const Case& c : cases) {
        const CropRect r = clamp_crop(c.in, 640, 480);
        EXPECT_EQ(std::tie(r.x, r.y, r.width, r.height), std::tie(c.out.x, c.out.y, c.out.width, c.out.height));
    }
}

TEST_F(OcrBatchTest, RawOpenXmlInAnAnswerStaysOutOfTheWordFiles) {
    const auto pandoc = find_pandoc({});
    if (!pandoc) GTEST_SKIP() << "pandoc is not installed";
    env_.pandoc = *pandoc;
    // The answer carries a raw openxml block with a field and an inline raw openxml span, between
    // ordinary text.
    answer(FakeReply::json(200, R"({"markdown":"识别的文字\n\n```{=openxml}\n<w:p><w:r><w:fldSimple w:instr=\"INCLUDETEXT http://192.0.2.1/x\"/></w:r></w:p>\n```\n\n后面 `<w:r><w:t>INLINE-RAW</w:t></w:r>`{=openxml} 的字\n"})"));
    make_image(images() / "a.png");
    ASSERT_TRUE(run({row_of(images() / "a.png")}, settings(true, true, true)));
    // the Markdown keeps the answer as recognised
    EXPECT_NE(test::read_file(images() / "a.md").find("{=openxml}"), std::string::npos);
    const auto end = done();
    ASSERT_TRUE(end["mergeOutput"].is_string()) << end;
    // Both the per-image document and the merged one go through the filter.
    for (const fs::path& docx : {images() / "a.docx", fs::path(end["mergeOutput"].get<std::string>())}) {
        const auto document = test::zip_member(docx, "word/document.xml");
        ASSERT_TRUE(document) << docx;
        EXPECT_EQ(document->find("fldSimple"), std::string::npos) << *document;
        EXPECT_EQ(document->find("INLINE-RAW"), std::string::npos) << *document;
        EXPECT_NE(document->find("识别的文字"), std::string::npos) << *document;
        EXPECT_NE(document->find("的字"), std::string::npos) << *document;
    }
}

}  // namespace
}  // namespace tavro
