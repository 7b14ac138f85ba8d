/*
 * Sends requests to the speech service and turns each failure into a message built from the
 * caller's wording. call_service builds a client from a profile, sends one request and accepts
 * only a 2xx answer. send_recognition_upload checks the local file first, then posts it as a form
 * with the caller's fields, and returns the reply whatever its status.
 */
#include "core/service_call.hpp"

#include <string>

#include <fmt/format.h>

#include "core/speech_service.hpp"
#include "core/text.hpp"

namespace tavro {

Result<HttpResponse> call_service(HttpProfile profile, const HttpRequest& request, const ServiceWording& wording,
                                  AbandonFlag abandon) {
    auto client = make_http_client(profile, std::move(abandon));
    if (!client) {
        // An empty no_client text makes the client's own text the whole message, with no separate
        // cause.
        if (wording.no_client.empty()) return fail(client.error().text);
        return fail(std::string(wording.no_client), to_error(client.error()));
    }
    auto response = (*client)->send(request);
    if (!response) {
        const HttpError& failure = response.error();
        if (failure.kind != HttpFailure::body) {
            return fail(std::string(wording.unreachable) + failure.text, to_error(failure));
        }
        // Losing the body is a failure only when a 2xx body was wanted. Otherwise the response is
        // rebuilt with an empty body, and the status check below decides.
        if (request.read_success_body) return fail(failure.text);
        response = HttpResponse{.status = failure.status, .body = {}, .content_type = {}};
    }
    if (!response->ok()) {
        return fail(std::string(wording.refused) + service_error_detail(response->status, response->body));
    }
    return std::move(*response);
}

Result<HttpResponse> send_recognition_upload(const HttpClient& client, const RecognitionUpload& upload) {
    // libcurl opens the file only while sending and would report a missing
    // one as a failed send (and stream a device or wait on a pipe forever);
    // the caller names it instead.
    if (auto fit = open_input_file(upload.file, upload.kind); !fit)
        return std::unexpected(
            input_error(fmt::format("{} {}", upload.unreadable_text, path_display(upload.file)), std::move(fit.error())));

    // A path with no file name part, such as one ending in a separator, takes the caller's
    // fallback name.
    const std::string file_name =
        upload.file.has_filename() ? path_display(upload.file.filename()) : std::string(upload.fallback_name);
    HttpRequest http{HttpMethod::post, std::string(upload.endpoint), {HttpPart::file_on_disk("file", file_name, upload.file)}};
    // The form holds only the file part at this point, so front() is that part; the fields are
    // appended after it.
    http.form.front().content_type = upload.file_type;
    http.form.insert(http.form.end(), upload.fields.begin(), upload.fields.end());
    auto response = client.send(http);
    if (!response) {
        if (response.error().kind == HttpFailure::body)
            return fail(fmt::format("读取 {} {}失败", upload.service, upload.answer_word), to_error(response.error()));
        return fail(fmt::format("无法连接 {} 服务：{}", upload.service, upload.endpoint), to_error(response.error()));
    }
    return std::move(*response);
}

}  // namespace tavro
