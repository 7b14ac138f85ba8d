// The recognition commands through the dispatcher: argument decoding and
// the JSON rows the page receives.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dispatch_fixture.hpp"

namespace tavro {
namespace {

using json = nlohmann::json;
using test::call;
using test::DispatchTest;
using test::write_file;

// The folder holds one audio file with a same-named subtitle, the subtitle itself, and an image.
// This tells the two scans apart.
TEST_F(DispatchTest, ScanCommandsAnswerRowsOrTheFormatError) {
    std::filesystem::create_directories(dir / "media");
    write_file(dir / "media/a.mp3", "x");
    write_file(dir / "media/a.srt", "x");
    write_file(dir / "media/p.png", "x");
    const std::string folder = (dir / "media").string();

    // With SRT export on and overwrite off, a.mp3 already has a.srt, so its single row is marked
    // "exists" and skipped by default. The .srt and .png files get no rows.
    auto rows = call(app, "scan_asr_folders",
                     json{{"folders", {folder}}, {"overwrite", false}, {"exportTxt", false}, {"exportSrt", true}});
    ASSERT_TRUE(rows.reply) << rows.reply.error();
    // Keys in the order the page receives them.
    EXPECT_EQ(*rows.reply, R"([{"path":")" + folder + R"(/a.mp3","folder":")" + folder +
                               R"(","fileName":"a.mp3","srtPath":")" + folder +
                               R"(/a.srt","status":"exists","progress":0.0,"message":"已存在同名 SRT，默认跳过"}])");

    // The OCR scan lists only the image, as one waiting row with no crop yet.
    auto images = call(app, "scan_ocr_folders",
                       json{{"folders", {folder}}, {"overwrite", false}, {"exportMd", true}, {"exportWord", false}});
    ASSERT_TRUE(images.reply) << images.reply.error();
    const json image_rows = json::parse(*images.reply);
    ASSERT_EQ(image_rows.size(), 1u);
    EXPECT_TRUE(image_rows[0]["crop"].is_null());
    EXPECT_EQ(image_rows[0]["message"], "等待识别");

    // With no output format chosen, the format error comes back even for an empty folder list.
    EXPECT_EQ(call(app, "scan_asr_folders",
                   json{{"folders", json::array()}, {"overwrite", false}, {"exportTxt", false}, {"exportSrt", false}})
                  .reply.error(),
              "至少选择一种输出格式：txt 或 srt");
    EXPECT_EQ(call(app, "scan_ocr_folders",
                   json{{"folders", json::array()}, {"overwrite", true}, {"exportMd", false}, {"exportWord", false}})
                  .reply.error(),
              "至少选择一种输出格式：md 或 Word");
    // Leaving out exportSrt is a decoding error, not the format error.
    EXPECT_EQ(call(app, "scan_asr_folders", json{{"folders", {folder}}, {"overwrite", false}, {"exportTxt", true}})
                  .reply.error(),
              "invalid args `exportSrt` for command `scan_asr_folders`: command scan_asr_folders missing required key "
              "exportSrt");
}

}  // namespace
}  // namespace tavro
