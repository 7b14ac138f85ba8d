#pragma once
// The loopback HTTP route through which the page's <audio> and <img> load
// local files (WebKitGTK plays no media from a custom scheme):
//   http://127.0.0.1:<port>/<token>/file?path=<percent-encoded absolute path>
// The port is random, the 128-bit token is new every run, only GET and HEAD
// are served, the Host header must name the route itself (no DNS rebinding),
// and only paths inside the MediaScope are served. A picture past the crop's
// pixel limit is answered 403 with the "图片过大 …" text. GET honours Range,
// one range or several (multipart/byteranges); the file is read in chunks as
// the client takes them (media_stream.hpp), so a request holds one chunk of
// memory whatever it asks for, and a file cut short while it is sent ends
// that answer only.

#include <memory>
#include <string>

#include "core/error.hpp"
#include "shell/media_scope.hpp"

typedef struct _SoupServer SoupServer;

namespace tavro {

class MediaRoute {
public:
    // Binds 127.0.0.1 on a free port; serves from the calling thread's main
    // context. The reason when the socket cannot be opened.
    static Result<std::unique_ptr<MediaRoute>> start(std::shared_ptr<MediaScope> scope);
    ~MediaRoute();

    // "http://127.0.0.1:<port>/<token>" (the page appends "/file?path=...").
    const std::string& base_url() const { return base_url_; }
    MediaScope& scope() { return *scope_; }

    // What the route answers for one request (exposed for the handler only).
    struct Context;

private:
    MediaRoute() = default;
    SoupServer* server_ = nullptr;
    std::shared_ptr<MediaScope> scope_;
    std::string base_url_;
    std::unique_ptr<Context> context_;
};

// 32 hex digits from the system's random source.
std::string random_token_hex();

}  // namespace tavro
