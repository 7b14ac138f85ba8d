#pragma once
// Text recognition for the stand-in service: Tesseract with the Simplified
// Chinese and English models reads an uploaded image and gives its
// paragraphs as Markdown.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavro::standin {

struct OcrReading {
    std::string markdown;      // paragraphs separated by one blank line
    std::size_t characters = 0;  // characters in `markdown`
    std::string model;         // "tesseract 5.3.0 chi_sim+eng"
};

// Joins a paragraph's lines and drops the blanks Tesseract puts between two
// CJK characters (its Chinese model emits one after nearly every character).
std::string tidy_paragraph(std::string_view text);

// Keeps the first `max_chars` characters of valid UTF-8 text.
std::string cap_characters(std::string_view text, std::size_t max_chars);

class OcrEngine {
public:
    // Tesseract keeps per-instance state and loads its models once: one
    // engine per process, calls serialised inside.
    static OcrEngine& instance();

    // Reads the image (PNG, JPEG, WebP, BMP, as Leptonica decodes them).
    // False with an error text when the bytes are no image or the models are
    // missing.
    bool read(std::string_view image_bytes, OcrReading& out, std::string& error);

private:
    OcrEngine() = default;
};

}  // namespace tavro::standin
