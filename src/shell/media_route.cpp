#include "shell/media_route.hpp"

#include <sys/random.h>

#include <cstring>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "core/input_file.hpp"
#include "recognition/media_kinds.hpp"
#include "recognition/ocr_crop.hpp"
#include "shell/media_ranges.hpp"
#include "shell/media_stream.hpp"
#include "shell/page_assets.hpp"

namespace tavro {

struct MediaRoute::Context {
    std::shared_ptr<MediaScope> scope;
    std::string host;       // "127.0.0.1:<port>"
    std::string file_path;  // "/<token>/file"
};

std::string random_token_hex() {
    unsigned char bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0) filled += static_cast<size_t>(n);
    }
    std::string hex;
    for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}

namespace {

void answer_status(SoupServerMessage* msg, guint status) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "", 0);
}

// The Range header's ranges (sorted, overlaps merged by libsoup, not yet
// clipped to the file), or nothing when there is none or it does not parse.
std::optional<std::vector<RequestedRange>> requested_ranges(SoupServerMessage* msg, std::uint64_t size) {
    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    SoupRange* ranges = nullptr;
    int count = 0;
    if (!soup_message_headers_get_ranges(request, static_cast<goffset>(size), &ranges, &count)) return std::nullopt;
    std::vector<RequestedRange> out;
    for (int i = 0; i < count; ++i) out.push_back(RequestedRange{ranges[i].start, ranges[i].end});
    soup_message_headers_free_ranges(request, ranges);
    return out;
}

void handle_media(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
    const auto* context = static_cast<const MediaRoute::Context*>(data);
    const char* method = soup_server_message_get_method(msg);
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
        return answer_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
    if (!host || context->host != host) return answer_status(msg, SOUP_STATUS_FORBIDDEN);
    if (!path || context->file_path != path) return answer_status(msg, SOUP_STATUS_NOT_FOUND);
    const char* file = query ? static_cast<const char*>(g_hash_table_lookup(query, "path")) : nullptr;
    if (!file || !*file) return answer_status(msg, SOUP_STATUS_BAD_REQUEST);

    switch (context->scope->check(file)) {
    case MediaScope::Verdict::outside: return answer_status(msg, SOUP_STATUS_FORBIDDEN);
    case MediaScope::Verdict::missing: return answer_status(msg, SOUP_STATUS_NOT_FOUND);
    case MediaScope::Verdict::allowed: break;
    }
    // Opened through the input rule, never by name alone: this runs on the
    // window's thread, and a pipe put in place after the check would hold it.
    auto opened = open_input_file(file, InputKind::media);
    if (!opened) return answer_status(msg, SOUP_STATUS_NOT_FOUND);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "tavro://app");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // The web view decodes a picture in full, whatever size it is shown at: a
    // 100 KB PNG can announce gigabytes of pixels. One the crop would refuse
    // is refused here too, before the web view sees a byte of it; the page
    // reads why from the answer's text.
    if (is_image_file(file)) {
        if (auto fits = check_crop_pixels(file); !fits) {
            const std::string& why = fits.error().message();
            soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
            soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, why.data(), why.size());
            return;
        }
    }
    const std::string type(content_type_for(file));
    if (std::strcmp(method, "HEAD") == 0) {
        soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
        soup_message_headers_set_content_length(headers, static_cast<goffset>(opened->size));
        soup_message_body_complete(soup_server_message_get_response_body(msg));
        soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
        return;
    }
    // Read from the descriptor as the client takes it, never mapped: the
    // files the user picked may be rewritten in place by other programs, and
    // a mapped page past a new end kills the process with SIGBUS. The size is
    // the one seen at the open; a file that shrinks later ends the answer.
    MediaBodyPlan plan =
        plan_media_body(opened->size, type, requested_ranges(msg, opened->size), random_token_hex());
    soup_message_headers_set_content_type(headers, plan.content_type.c_str(), nullptr);
    if (!plan.content_range.empty())
        soup_message_headers_replace(headers, "Content-Range", plan.content_range.c_str());
    soup_message_headers_set_content_length(headers, static_cast<goffset>(plan.content_length));
    soup_server_message_set_status(msg, plan.status, nullptr);
    stream_media_body(msg, std::move(opened->fd), std::move(plan.pieces));
}

}  // namespace

Result<std::unique_ptr<MediaRoute>> MediaRoute::start(std::shared_ptr<MediaScope> scope) {
    std::unique_ptr<MediaRoute> route(new MediaRoute());
    route->scope_ = std::move(scope);
    route->server_ = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "Tavro_TTS", nullptr));
    GError* gerror = nullptr;
    if (!soup_server_listen_local(route->server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &gerror)) {
        std::string reason = gerror ? gerror->message : "listen failed";
        g_clear_error(&gerror);
        return fail(std::move(reason));
    }
    GSList* uris = soup_server_get_uris(route->server_);
    const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (port <= 0) return fail("no port");
    const std::string token = random_token_hex();
    route->context_ = std::make_unique<Context>(
        Context{route->scope_, fmt::format("127.0.0.1:{}", port), fmt::format("/{}/file", token)});
    route->base_url_ = fmt::format("http://127.0.0.1:{}/{}", port, token);
    soup_server_add_handler(route->server_, nullptr, handle_media, route->context_.get(), nullptr);
    return route;
}

MediaRoute::~MediaRoute() {
    if (server_) {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
}

}  // namespace tavro
