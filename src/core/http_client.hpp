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
//
// The client never asks for a compressed answer (no Accept-Encoding), so an
// answer that arrives with a Content-Encoding other than "identity" is a body
// failure: its bytes are not what they claim to be (a deflated WAV stored as
// if it were the audio).

#include <atomic>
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

// How much of an answer body is read into memory. JSON answers are small; a
// body past the limit (a broken or hostile service) fails instead of taking
// the process's memory.
inline constexpr std::size_t kAnswerBodyLimit = std::size_t{16} << 20;
inline constexpr std::size_t kAudioBodyLimit = std::size_t{512} << 20;

struct HttpRequest {
    HttpMethod method = HttpMethod::get;
    std::string url;               // used for messages exactly as given
    std::vector<HttpPart> form;    // POST only: sent as multipart/form-data, in order
    std::size_t body_limit = kAnswerBodyLimit;  // answers read into memory
    // false: a 2xx answer ends with its head and its body is never read (the
    // status is the whole outcome, as for a delete); other answers are read.
    bool read_success_body = true;
};

// The one test of an accepted request: a 2xx status.
constexpr bool is_success(long status) noexcept { return status >= 200 && status <= 299; }

struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;
    std::string content_type;  // the answer's Content-Type header value, "" when absent

    bool ok() const noexcept { return is_success(status); }
};

enum class HttpFailure { setup, send, body, sink };

struct HttpError {
    HttpFailure kind;
    std::string text;  // the client's own description
    std::uint16_t status = 0;  // body failures: the answer's status, which did arrive
    bool over_limit = false;   // body failures: the answer was larger than the request allows
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

// Called during a download with the bytes received so far and the size the
// server announced (0 when it did not state one).
using HttpProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

using AbandonFlag = std::shared_ptr<const std::atomic<bool>>;

class HttpClient {
public:
    // With `abandon`, a request in flight is given up (a send failure) soon
    // after the flag is set: a force stop must not wait for a service that
    // does not answer.
    explicit HttpClient(HttpProfile profile, AbandonFlag abandon = nullptr)
        : profile_(profile), abandon_(std::move(abandon)) {}

    // Sends the request and reads the whole answer into memory.
    HttpResult<HttpResponse> send(const HttpRequest& request) const;

    // GET that streams a 2xx body into `path` (created or truncated once the
    // status is known, written directly, no temporary file) and reports
    // progress. A non-2xx answer leaves `path` alone and returns its body.
    // A body past `size_limit` bytes (a declared length at once, before the
    // file is created) is a body failure marked over_limit.
    HttpResult<HttpResponse> download_to_file(std::string_view url, const std::filesystem::path& path,
                                              const HttpProgress& progress,
                                              std::uint64_t size_limit = UINT64_MAX) const;

    // The same for any request: a 2xx body goes to `path` as it arrives (a
    // caller's temporary file), so it never sits in memory whatever its size;
    // other answers are read into memory up to request.body_limit.
    HttpResult<HttpResponse> send_to_file(const HttpRequest& request, const std::filesystem::path& path,
                                          std::uint64_t size_limit, const HttpProgress& progress = {}) const;

    const HttpProfile& profile() const noexcept { return profile_; }
    const AbandonFlag& abandon_flag() const noexcept { return abandon_; }

private:
    HttpProfile profile_;
    AbandonFlag abandon_;
};

// One libcurl easy handle used for a series of requests with a client's
// settings, so its connection to the server stays open between them. An easy
// handle must not be used by two threads at once: a session belongs to one
// thread (the batch preview gives each worker its own).
class HttpSession {
public:
    explicit HttpSession(const HttpClient& client);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // As HttpClient::send.
    HttpResult<HttpResponse> send(const HttpRequest& request);
    // As HttpClient::send_to_file.
    HttpResult<HttpResponse> send_to_file(const HttpRequest& request, const std::filesystem::path& path,
                                          std::uint64_t size_limit);

private:
    struct Handle;
    // Creates the easy handle on first use; the failure when it cannot.
    std::optional<HttpError> ensure_handle();
    HttpProfile profile_;
    AbandonFlag abandon_;
    std::unique_ptr<Handle> handle_;
};

using SharedHttpClient = std::shared_ptr<const HttpClient>;

// A client for the given profile, after checking that libcurl is usable.
HttpResult<SharedHttpClient> make_http_client(HttpProfile profile, AbandonFlag abandon = nullptr);

// The client's text for a request given up through its abandon flag.
inline constexpr std::string_view kRequestAbandonedText = "request abandoned: the run was force-stopped";

inline Error to_error(const HttpError& error) { return Error(error.text); }

// One URL path segment: every byte outside the RFC 3986 unreserved set
// (A-Z a-z 0-9 - . _ ~) as %XX with upper-case digits: "a b/c" -> "a%20b%2Fc";
// "." and ".." as "%2E" and "%2E%2E", so they never act as dot-segments.
std::string encode_path_segment(std::string_view text);

// The URL as libcurl receives it: leading and trailing C0 controls and
// spaces removed, the way a URL-standard parser reads it.
std::string_view strip_url_padding(std::string_view url) noexcept;

}  // namespace tavro
