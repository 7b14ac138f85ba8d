#include "core/service_call.hpp"

#include <string>

#include "core/speech_service.hpp"

namespace tavro {

Result<HttpResponse> call_service(HttpProfile profile, const HttpRequest& request, const ServiceWording& wording) {
    auto client = make_http_client(profile);
    if (!client) {
        if (wording.no_client.empty()) return fail(client.error().text);
        return fail(std::string(wording.no_client), to_error(client.error()));
    }
    auto response = (*client)->send(request);
    if (!response) {
        const HttpError& failure = response.error();
        if (failure.kind != HttpFailure::body) {
            return fail(std::string(wording.unreachable) + failure.text, to_error(failure));
        }
        if (request.read_success_body) return fail(failure.text);
        response = HttpResponse{.status = failure.status, .body = {}, .content_type = {}};
    }
    if (!response->ok()) {
        return fail(std::string(wording.refused) + service_error_detail(response->status, response->body));
    }
    return std::move(*response);
}

}  // namespace tavro
