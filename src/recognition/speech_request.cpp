#include "recognition/speech_request.hpp"

#include "core/record_readers.hpp"
#include "recognition/recognition_answer.hpp"
#include "recognition/recognition_upload.hpp"

namespace tavro {

Result<AsrResponse> recognize_speech(const HttpClient& client, const SpeechRequest& request,
                                     const std::filesystem::path& wav) {
    auto cleaned = post_recognition_upload(
        client, RecognitionUpload{"ASR",
                                  request.endpoint,
                                  wav,
                                  "audio.wav",
                                  "无法读取上传文件",
                                  InputKind::media,
                                  {HttpPart::text("language", request.language),
                                   HttpPart::text("timestamps", request.timestamps ? "true" : "false"),
                                   HttpPart::text("max_segment_chars", std::to_string(request.max_segment_chars))}});
    if (!cleaned) return std::unexpected(cleaned.error());
    return parse_recognition_answer("ASR", *cleaned, [](std::string_view text) { return read_asr_response(text); });
}

}  // namespace tavro
