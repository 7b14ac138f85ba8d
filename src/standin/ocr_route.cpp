/*
 * Answers POST /ocr. It checks the multipart image and the character cap, runs the shared
 * OcrEngine, then cuts its Markdown to the cap. The time it reports covers the reading and the
 * cutting.
 */
#include "standin/ocr_route.hpp"

#include <charconv>
#include <chrono>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "standin/ocr_engine.hpp"

namespace tavro::standin {

namespace {

void refuse(httplib::Response& res, int status, const std::string& detail) {
    res.status = status;
    // With error_handler_t::replace, dump does not throw when a detail text holds invalid UTF-8.
    res.set_content(nlohmann::json{{"detail", detail}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                     "application/json");
}

}  // namespace

void post_ocr(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_file("file")) return refuse(res, 422, "缺少字段：file");
    const auto& image = req.get_file_value("file").content;
    if (image.empty()) return refuse(res, 422, "file 为空");

    // The answer holds at most this many characters (the stand-in's "tokens").
    std::size_t max_tokens = 4096;
    // This is read only from a multipart part, not a query parameter. The whole trimmed text must
    // be a positive decimal, so "12abc", "-3" and "0" are all refused.
    if (req.has_file("max_new_tokens")) {
        const std::string text(trim(req.get_file_value("max_new_tokens").content));
        std::size_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc{} || end != text.data() + text.size() || value == 0) {
            return refuse(res, 422, "max_new_tokens 不是正整数：" + text);
        }
        max_tokens = value;
    }
    // filter_imgtags is accepted and has nothing to do: Tesseract never
    // writes image placeholders.

    const auto started = std::chrono::steady_clock::now();
    OcrReading reading;
    std::string error;
    // Engine failures, missing models included, answer 422.
    if (!OcrEngine::instance().read(image, reading, error)) return refuse(res, 422, error);
    const std::string markdown = cap_characters(reading.markdown, max_tokens);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // new_tokens counts the capped text: with max_new_tokens=5 and a ten-character reading it is
    // 5.
    nlohmann::json answer = {{"markdown", markdown},
                             {"model", reading.model},
                             {"elapsed_sec", elapsed},
                             {"new_tokens", count_chars(markdown)}};
    res.set_content(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

}  // namespace tavro::standin
