#include "recognition/recognition_upload.hpp"

#include <fmt/format.h>

#include "core/input_file.hpp"
#include "core/text.hpp"
#include "recognition/recognition_answer.hpp"

namespace tavro {

namespace fs = std::filesystem;

Result<std::string> post_recognition_upload(const HttpClient& client, const RecognitionUpload& upload) {
    // libcurl opens the file only while sending and would report a missing
    // one as a failed send (and stream a device or wait on a pipe forever);
    // the batch names it instead.
    if (auto fit = open_input_file(upload.file, upload.kind); !fit)
        return std::unexpected(
            input_error(fmt::format("{} {}", upload.unreadable_text, path_display(upload.file)), std::move(fit.error())));

    const std::string file_name =
        upload.file.has_filename() ? path_display(upload.file.filename()) : std::string(upload.fallback_name);
    HttpRequest http{HttpMethod::post, std::string(upload.endpoint), {HttpPart::file_on_disk("file", file_name, upload.file)}};
    http.form.insert(http.form.end(), upload.fields.begin(), upload.fields.end());
    auto response = client.send(http);
    if (!response) {
        if (response.error().kind == HttpFailure::body)
            return fail(fmt::format("读取 {} 返回失败", upload.service), to_error(response.error()));
        return fail(fmt::format("无法连接 {} 服务：{}", upload.service, upload.endpoint), to_error(response.error()));
    }
    // The body is decoded and cleaned before the status is judged: error
    // answers show their cleaned text.
    std::string cleaned = clean_answer_text(*response);
    if (auto status = check_answer_status(upload.service, response->status, cleaned); !status)
        return std::unexpected(status.error());
    return cleaned;
}

}  // namespace tavro
