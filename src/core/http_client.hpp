#pragma once
// A blocking HTTP client on libcurl. A client is an immutable configuration
// (time limit, proxy rule); every request gets its own easy handle, so one
// client may be shared by any number of threads.
//
// Failures keep their classes apart, because callers word them differently:
//  - setup: the request could not be prepared (libcurl refused an option);
//  - send:  no answer head arrived (invalid URL, refused connection, time
//           limit, dropped before the status line);
//  - body:  the status arrived but the body could not be read whole;
//  - sink:  the caller's own sink (a download file) could not take the data.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavro {

// Per-use settings: the overall limit for one request (connect, send and read
// the whole answer) and whether the environment's proxy variables apply.
struct HttpProfile {
    std::chrono::milliseconds timeout;
    bool use_system_proxy = false;
};

namespace http_profiles {
using std::chrono::seconds;
// build_http_client users, direct and queued synthesis, the batch preview.
inline constexpr HttpProfile synthesis{seconds(1800), false};
inline constexpr HttpProfile component_manifest{seconds(15), false};
inline constexpr HttpProfile component_package{seconds(1800), false};
// Voice list and voice deletion.
inline constexpr HttpProfile voice_list{seconds(30), false};
inline constexpr HttpProfile voice_training{seconds(600), false};
inline constexpr HttpProfile clone_asr{seconds(180), false};
// The speech and image recognition batches keep the environment's proxies.
inline constexpr HttpProfile recognition_batch{seconds(1800), true};
}  // namespace http_profiles

// One part of a multipart/form-data body. Plain text parts carry neither a
// file name nor a content type; a file part carries the file name and, only
// when the caller sets one, a content type. A part read from disk is streamed
// while the request is sent (libcurl then gives it the type
// application/octet-stream unless the caller sets one).
struct HttpPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    std::optional<std::filesystem::path> disk_file;  // read instead of `data` when set

    static HttpPart text(std::string name, std::string value);
    static HttpPart file(std::string name, std::string file_name, std::string bytes,
                         std::optional<std::string> content_type = std::nullopt);
    static HttpPart file_on_disk(std::string name, std::string file_name, std::filesystem::path path);
};

enum class HttpMethod { get, post, del };

struct HttpRequest {
    HttpMethod method = HttpMethod::get;
    std::string url;               // used for messages exactly as given
    std::vector<HttpPart> form;    // POST only: sent as multipart/form-data, in order
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;
    std::string content_type;  // the answer's Content-Type header value, "" when absent
};

enum class HttpFailure { setup, send, body, sink };

struct HttpError {
    HttpFailure kind;
    std::string text;  // the client's own description
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

// Called during a download with the bytes received so far and the size the
// server announced (0 when it did not state one).
using HttpProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

class HttpClient {
public:
    explicit HttpClient(HttpProfile profile) : profile_(profile) {}

    // Sends the request and reads the whole answer into memory.
    HttpResult<HttpResponse> send(const HttpRequest& request) const;

    // GET that streams a 2xx body into `path` (created or truncated once the
    // status is known, written directly, no temporary file) and reports
    // progress. A non-2xx answer leaves `path` alone and returns its body.
    HttpResult<HttpResponse> download_to_file(std::string_view url, const std::filesystem::path& path,
                                              const HttpProgress& progress) const;

    const HttpProfile& profile() const noexcept { return profile_; }

private:
    HttpProfile profile_;
};

using SharedHttpClient = std::shared_ptr<const HttpClient>;

// A client for the given profile, after checking that libcurl is usable.
HttpResult<SharedHttpClient> make_http_client(HttpProfile profile);

inline Error to_error(const HttpError& error) { return Error(error.text); }

// The URL as libcurl receives it: leading and trailing C0 controls and
// spaces removed, the way a URL-standard parser reads it.
std::string_view strip_url_padding(std::string_view url) noexcept;

}  // namespace tavro
