// The stand-in's image recognition: Tesseract reads back a Chinese and English
// line rendered into a PNG at test time.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/http_client.hpp"
#include "core/process.hpp"
#include "core/record_readers.hpp"
#include "support/standin_process.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::StandinProcess;
using test::TempDir;

// Renders one line of text with the Noto CJK font (pango-view from Debian's
// pango1.0-tools); false when the tool is missing.
bool render_text_png(const std::string& text, const std::filesystem::path& png) {
    auto ran = run_process({"pango-view", "--no-display", "--font=Noto Sans CJK SC 36", "--margin=30",
                            "--text=" + text, "--output=" + png.string()},
                           ProcessOptions{60s});
    return ran && ran->succeeded() && std::filesystem::exists(png);
}

HttpResponse post_image(const StandinProcess& standin, const std::string& png_bytes, const std::string& max_tokens) {
    const HttpClient client{HttpProfile{120s, false}};
    auto response = client.send({HttpMethod::post,
                                 standin.url("/ocr"),
                                 {HttpPart::file("file", "line.png", png_bytes), HttpPart::text("filter_imgtags", "true"),
                                  HttpPart::text("max_new_tokens", max_tokens)}});
    EXPECT_TRUE(response);
    return response ? *response : HttpResponse{};
}

TEST(StandinOcr, ReadsBackARenderedChineseAndEnglishLine) {
    TempDir tmp;
    if (!render_text_png("识别中文文字 Hello World 2024", tmp / "line.png")) GTEST_SKIP() << "pango-view missing";
    StandinProcess standin;
    const std::string png = test::read_file(tmp / "line.png");

    const auto response = post_image(standin, png, "4096");
    ASSERT_EQ(response.status, 200) << response.body;
    const auto answer = read_ocr_response(response.body);
    ASSERT_TRUE(answer) << response.body;
    EXPECT_NE(answer->markdown.find("识别中文文字"), std::string::npos) << answer->markdown;
    EXPECT_NE(answer->markdown.find("Hello World 2024"), std::string::npos) << answer->markdown;
    ASSERT_TRUE(answer->model.value);
    EXPECT_TRUE(answer->model.value->starts_with("tesseract ")) << *answer->model.value;
    EXPECT_TRUE(answer->elapsed_sec.value);

    // The token limit caps the answer's characters.
    const auto capped = read_ocr_response(post_image(standin, png, "3").body);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->markdown, "识别中");
    EXPECT_EQ(capped->new_tokens.value, 3.0);
}

}  // namespace
}  // namespace tavro
