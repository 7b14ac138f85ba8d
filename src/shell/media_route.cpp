#include "shell/media_route.hpp"

#include <sys/random.h>

#include <cstring>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "core/input_file.hpp"
#include "recognition/media_kinds.hpp"
#include "recognition/ocr_crop.hpp"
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
    // Mapped, not read: a merged WAV can be hundreds of MB, and the page asks
    // for ranges of it. Files are replaced by rename, never rewritten in
    // place, so the mapped pages stay valid.
    GError* error = nullptr;
    GMappedFile* mapped = g_mapped_file_new_from_fd(opened->fd.get(), FALSE, &error);
    if (!mapped) {
        g_clear_error(&error);
        return answer_status(msg, SOUP_STATUS_NOT_FOUND);
    }
    GBytes* bytes = g_mapped_file_get_bytes(mapped);
    g_mapped_file_unref(mapped);

    soup_message_headers_set_content_type(headers, std::string(content_type_for(file)).c_str(), nullptr);
    // libsoup answers a Range request from a complete body with 206 itself.
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
}

}  // namespace

std::unique_ptr<MediaRoute> MediaRoute::start(std::shared_ptr<MediaScope> scope, std::string& error) {
    std::unique_ptr<MediaRoute> route(new MediaRoute());
    route->scope_ = std::move(scope);
    route->server_ = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "Tavro_TTS", nullptr));
    GError* gerror = nullptr;
    if (!soup_server_listen_local(route->server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &gerror)) {
        error = gerror ? gerror->message : "listen failed";
        g_clear_error(&gerror);
        return nullptr;
    }
    GSList* uris = soup_server_get_uris(route->server_);
    const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (port <= 0) {
        error = "no port";
        return nullptr;
    }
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
