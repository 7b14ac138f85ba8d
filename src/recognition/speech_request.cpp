/*
 * Builds the multipart form for one speech request and hands it to recognize_upload, which posts
 * it and parses the reply body with read_asr_response.
 */
#include "recognition/speech_request.hpp"

#include "core/record_readers.hpp"
#include "recognition/recognition_upload.hpp"

namespace tavro {

Result<AsrResponse> recognize_speech(const HttpClient& client, const SpeechRequest& request,
                                     const std::filesystem::path& wav) {
    // The request settings go as text fields: timestamps as "true" or "false", max_segment_chars
    // in decimal.
    const RecognitionUpload form{
        .service = "ASR",
        .endpoint = request.endpoint,
        .file = wav,
        .fallback_name = "audio.wav",
        .unreadable_text = "无法读取上传文件",
        .kind = InputKind::media,
        .fields = {HttpPart::text("language", request.language),
                   HttpPart::text("timestamps", request.timestamps ? "true" : "false"),
                   HttpPart::text("max_segment_chars", std::to_string(request.max_segment_chars))}};
    return recognize_upload(client, form, [](std::string_view text) { return read_asr_response(text); });
}

}  // namespace tavro
