#pragma once
// One request of a voice-library command to the speech service: the client,
// the send, the 2xx test and the refusal's detail in one place, with the
// command's own wording around them.

#include <string_view>

#include "core/error.hpp"
#include "core/http_client.hpp"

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
// Each failure keeps the client's text as its cause.
Result<HttpResponse> call_service(HttpProfile profile, const HttpRequest& request, const ServiceWording& wording);

}  // namespace tavro
