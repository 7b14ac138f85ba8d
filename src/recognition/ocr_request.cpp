/*
 * Builds the image form for recognize_upload (fallback name image.png, two text fields) and reads
 * the cleaned answer with read_ocr_response, retried once after the literal repair of
 * parse_recognition_answer.
 */
#include "recognition/ocr_request.hpp"

#include "core/record_readers.hpp"
#include "recognition/recognition_upload.hpp"

namespace tavro {

Result<OcrResponse> recognize_image(const HttpClient& client, const OcrRequest& request,
                                    const std::filesystem::path& upload) {
    const RecognitionUpload form{
        .service = "OCR",
        .endpoint = request.endpoint,
        .file = upload,
        .fallback_name = "image.png",
        .unreadable_text = "无法读取图片文件",
        .kind = InputKind::image,
        .fields = {HttpPart::text("filter_imgtags", request.filter_imgtags ? "true" : "false"),
                   HttpPart::text("max_new_tokens", std::to_string(request.max_new_tokens))}};
    // Errors from sending, status and parsing all carry the service name "OCR".
    return recognize_upload(client, form, [](std::string_view text) { return read_ocr_response(text); });
}

}  // namespace tavro
