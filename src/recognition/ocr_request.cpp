#include "recognition/ocr_request.hpp"

#include "core/record_readers.hpp"
#include "recognition/recognition_answer.hpp"
#include "recognition/recognition_upload.hpp"

namespace tavro {

Result<OcrResponse> recognize_image(const HttpClient& client, const OcrRequest& request,
                                    const std::filesystem::path& upload) {
    auto cleaned = post_recognition_upload(
        client, RecognitionUpload{"OCR",
                                  request.endpoint,
                                  upload,
                                  "image.png",
                                  "无法读取图片文件",
                                  InputKind::image,
                                  {HttpPart::text("filter_imgtags", request.filter_imgtags ? "true" : "false"),
                                   HttpPart::text("max_new_tokens", std::to_string(request.max_new_tokens))}});
    if (!cleaned) return std::unexpected(cleaned.error());
    return parse_recognition_answer("OCR", *cleaned, [](std::string_view text) { return read_ocr_response(text); });
}

}  // namespace tavro
