#include "recognition/recognition_upload.hpp"

#include "recognition/recognition_answer.hpp"

namespace tavro {

Result<std::string> post_recognition_upload(const HttpClient& client, const RecognitionUpload& upload) {
    auto response = send_recognition_upload(client, upload);
    if (!response) return std::unexpected(std::move(response.error()));
    // The body is decoded and cleaned before the status is judged: error
    // answers show their cleaned text.
    std::string cleaned = clean_answer_text(*response);
    if (auto status = check_answer_status(upload.service, response->status, cleaned); !status)
        return std::unexpected(status.error());
    return cleaned;
}

}  // namespace tavro
