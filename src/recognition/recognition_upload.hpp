#pragma once
// The request both recognition batches send (send_recognition_upload); the
// answer comes back as its cleaned text once its status is a success, or
// parsed into the batch's answer record.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/service_call.hpp"
#include "recognition/recognition_answer.hpp"

namespace tavro {

// Sends the upload and answers the body decoded, without leading BOMs,
// trimmed. Errors: those of send_recognition_upload, and
// "{service} 返回 {status}: {detail}".
Result<std::string> post_recognition_upload(const HttpClient& client, const RecognitionUpload& upload);

// Sends the upload and parses the cleaned answer with `read`
// (parse_recognition_answer). Errors: those of post_recognition_upload, and
// "{service} 返回字段格式不匹配：{error}；返回预览：{preview}".
template <class Reader>
auto recognize_upload(const HttpClient& client, const RecognitionUpload& upload, Reader read)
    -> decltype(read(std::string_view())) {
    auto cleaned = post_recognition_upload(client, upload);
    if (!cleaned) return std::unexpected(cleaned.error());
    return parse_recognition_answer(upload.service, *cleaned, read);
}

}  // namespace tavro
