/*
 * Reads an image with Tesseract and turns its paragraphs into Markdown. read starts one Tesseract
 * instance the first time, under a mutex, and keeps it for later calls. It decodes the bytes with
 * Leptonica and recognises them. It then walks the result paragraph by paragraph, runs each
 * through tidy_paragraph and joins them with a blank line. cap_characters is left to the caller,
 * so the counted characters cover the uncapped text.
 */
#include "standin/ocr_engine.hpp"

#include <memory>
#include <mutex>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "core/text.hpp"

namespace tavro::standin {

namespace {

// Unicode CJK blocks: symbols and punctuation, extension A, the unified ideographs, compatibility
// ideographs, half- and full-width forms, and extension B through the compatibility supplement. A
// blank beside full-width punctuation is therefore dropped too.
bool is_cjk(char32_t c) {
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F);
}

struct PixDeleter {
    void operator()(Pix* pix) const noexcept { pixDestroy(&pix); }
};

}  // namespace

std::string tidy_paragraph(std::string_view text) {
    // Lines of one paragraph become one line; runs of blanks one blank.
    std::u32string chars;
    for (char32_t c : utf8_to_u32(text)) {
        if (is_unicode_white_space(c)) {
            if (!chars.empty() && chars.back() != U' ') chars.push_back(U' ');
            continue;
        }
        chars.push_back(c);
    }
    std::u32string out;
    // Example: "你 好\nworld" has already collapsed to "你 好 world"; only the first blank sits
    // between two CJK characters, giving "你好 world".
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const bool blank_between_cjk = chars[i] == U' ' && !out.empty() && is_cjk(out.back()) &&
                                       i + 1 < chars.size() && is_cjk(chars[i + 1]);
        if (!blank_between_cjk) out.push_back(chars[i]);
    }
    return std::string(trim(u32_to_utf8(out)));
}

std::string cap_characters(std::string_view text, std::size_t max_chars) {
    return std::string(take_chars(text, max_chars));
}

OcrEngine& OcrEngine::instance() {
    static OcrEngine engine;
    return engine;
}

bool OcrEngine::read(std::string_view image_bytes, OcrReading& out, std::string& error) {
    static std::mutex mutex;
    static std::unique_ptr<tesseract::TessBaseAPI> api;
    static bool ready = false;
    std::lock_guard lock(mutex);
    // A failed Init leaves ready false and api empty, so the next call tries to load the models
    // again.
    if (!ready) {
        api = std::make_unique<tesseract::TessBaseAPI>();
        // The models come from Debian's tesseract-ocr-chi-sim and -eng packages.
        if (api->Init(nullptr, "chi_sim+eng", tesseract::OEM_LSTM_ONLY) != 0) {
            api.reset();
            error = "无法加载 Tesseract 的 chi_sim+eng 模型（请安装 tesseract-ocr-chi-sim 和 tesseract-ocr-eng）";
            return false;
        }
        api->SetPageSegMode(tesseract::PSM_AUTO);
        ready = true;
    }

    std::unique_ptr<Pix, PixDeleter> pix(
        pixReadMem(reinterpret_cast<const l_uint8*>(image_bytes.data()), image_bytes.size()));
    if (!pix) {
        error = "无法解码图片（支持 PNG、JPEG、WebP、BMP）";
        return false;
    }
    api->SetImage(pix.get());
    if (api->Recognize(nullptr) != 0) {
        api->Clear();
        error = "识别失败";
        return false;
    }

    std::string markdown;
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_PARA));
            // A continue inside do-while still reaches the Next condition, so an empty paragraph
            // does not end the walk.
            if (!text) continue;
            const std::string paragraph = tidy_paragraph(lossy_utf8(text.get()));
            if (paragraph.empty()) continue;
            if (!markdown.empty()) markdown += "\n\n";
            markdown += paragraph;
        } while (it->Next(tesseract::RIL_PARA));
    }
    // Clear drops the image and its results, so the next request starts from an empty instance.
    api->Clear();

    out.markdown = std::move(markdown);
    out.characters = count_chars(out.markdown);
    out.model = std::string("tesseract ") + tesseract::TessBaseAPI::Version() + " chi_sim+eng";
    return true;
}

}  // namespace tavro::standin
