#pragma once
// The requests commands make to the speech service, each in one place with
// the caller's own wording around it: a voice-library call (client, send,
// 2xx test, the refusal's detail) and a recognition upload (one file
// streamed from disk, then a few text fields, POSTed as a form).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/input_file.hpp"

namespace tavro {

// The texts a command puts before the client's text or the service's detail.
struct ServiceWording {
    std::string_view unreachable;     // no answer came: "无法连接设计音色接口："
    std::string_view refused;         // a status outside 2xx: "设计音色失败 "
    std::string_view no_client = {};  // the client cannot be set up; empty: the client's own text
};

// A 2xx answer, or the failure as the page reads it:
//  - no client: `no_client`, else the client's text;
//  - no answer: "{unreachable}{client text}";
//  - an answer whose body could not be read: the client's text. A request
//    that does not read a 2xx body has its status as the whole outcome: the
//    body counts as empty and the status decides;
//  - any other status: "{refused}{service_error_detail}".
// Each failure keeps the client's text as its cause. With `abandon` (the
// program's closing flag) the request is given up once the flag is set.
Result<HttpResponse> call_service(HttpProfile profile, const HttpRequest& request, const ServiceWording& wording,
                                  AbandonFlag abandon = nullptr);

// A recognition request (speech or image), sent by the batches and the clone tab.
struct RecognitionUpload {
    std::string_view service;          // "ASR" or "OCR", as the error texts name it
    std::string_view endpoint;         // used exactly as given
    std::filesystem::path file;        // sent as the part "file"
    std::string_view fallback_name;    // the part's file name when the path has none
    std::string_view unreadable_text;  // "无法读取上传文件" / "无法读取图片文件"
    InputKind kind;                    // the file's cap: a converted WAV, an image
    std::vector<HttpPart> fields;      // the text parts after the file, in order
    std::optional<std::string> file_type = std::nullopt;  // the file part's content type; none by default
    std::string_view answer_word = "返回";  // names the answer in "读取 {service} {answer_word}失败"
};

// Sends the upload and answers the service's reply, whatever its status.
// Errors: "{unreadable_text} {file}" (a file that is not there),
// "{unreadable_text} {file}：{refusal}" (no regular file, past the cap),
// "无法连接 {service} 服务：{endpoint}", "读取 {service} {answer_word}失败".
Result<HttpResponse> send_recognition_upload(const HttpClient& client, const RecognitionUpload& upload);

}  // namespace tavro
