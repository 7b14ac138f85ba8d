#pragma once
// The request both recognition batches send: one file streamed from disk,
// then a few text fields, POSTed as a form to the service's endpoint; the
// answer comes back as its cleaned text once its status is a success.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/input_file.hpp"

namespace tavro {

struct RecognitionUpload {
    std::string_view service;          // "ASR" or "OCR", as the error texts name it
    std::string_view endpoint;         // used exactly as given
    std::filesystem::path file;        // sent as the part "file", no content type
    std::string_view fallback_name;    // the part's file name when the path has none
    std::string_view unreadable_text;  // "无法读取上传文件" / "无法读取图片文件"
    InputKind kind;                    // the file's cap: a converted WAV, an image
    std::vector<HttpPart> fields;      // the text parts after the file, in order
};

// Sends the upload and answers the body decoded, without leading BOMs,
// trimmed. Errors: "{unreadable_text} {file}" (a file that is not there),
// "{unreadable_text} {file}：{refusal}" (no regular file, past the cap), "无法连接 {service} 服务：{endpoint}",
// "读取 {service} 返回失败", "{service} 返回 {status}: {detail}".
Result<std::string> post_recognition_upload(const HttpClient& client, const RecognitionUpload& upload);

}  // namespace tavro
