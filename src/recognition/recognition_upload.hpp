#pragma once
// The request both recognition batches send (send_recognition_upload); the
// answer comes back as its cleaned text once its status is a success.

#include <string>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/service_call.hpp"

namespace tavro {

// Sends the upload and answers the body decoded, without leading BOMs,
// trimmed. Errors: those of send_recognition_upload, and
// "{service} 返回 {status}: {detail}".
Result<std::string> post_recognition_upload(const HttpClient& client, const RecognitionUpload& upload);

}  // namespace tavro
