#include "core/http_client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/text.hpp"

namespace tavro {

HttpPart HttpPart::text(std::string name, std::string value) {
    return HttpPart{std::move(name), std::move(value), std::nullopt, std::nullopt, std::nullopt};
}

HttpPart HttpPart::file(std::string name, std::string file_name, std::string bytes,
                        std::optional<std::string> content_type) {
    return HttpPart{std::move(name), std::move(bytes), std::move(file_name), std::move(content_type), std::nullopt};
}

HttpPart HttpPart::file_on_disk(std::string name, std::string file_name, std::filesystem::path path) {
    return HttpPart{std::move(name), {}, std::move(file_name), std::nullopt, std::move(path)};
}

std::string_view strip_url_padding(std::string_view url) noexcept {
    const auto is_pad = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!url.empty() && is_pad(url.front())) url.remove_prefix(1);
    while (!url.empty() && is_pad(url.back())) url.remove_suffix(1);
    return url;
}

namespace {

// libcurl's global set-up runs once per process; since 7.84 it is thread-safe.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct EasyDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const noexcept { curl_mime_free(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// Where the body goes while it arrives.
struct Transfer {
    CURL* easy = nullptr;
    std::string body;                              // memory answers, and error bodies of downloads
    const std::filesystem::path* file = nullptr;   // download target, null for memory answers
    int fd = -1;
    std::string sink_error;
    const HttpProgress* progress = nullptr;
    const std::atomic<bool>* abandon = nullptr;
    bool abandoned = false;
    std::size_t body_limit = kAnswerBodyLimit;
    std::uint64_t file_limit = UINT64_MAX;  // download target
    std::uint64_t file_written = 0;
    bool over_limit = false;
    std::uint64_t limit_passed = 0;  // the limit that over_limit refers to
    bool read_success_body = true;
    bool ended_at_success_head = false;
    // The last complete answer head was a redirect that libcurl follows, so
    // no answer has arrived yet (RESPONSE_CODE still shows the redirect's).
    bool redirect_pending = false;
    long head_status = 0;
    bool head_has_location = false;
    std::string head_content_type;
    std::string head_content_encoding;
    bool unasked_encoding = false;  // the answer came compressed although nothing was asked

    ~Transfer() {
        if (fd >= 0) ::close(fd);
    }

    bool open_file() {
        fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) sink_error = os_error_text(errno);
        return fd >= 0;
    }

    bool write_file(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                sink_error = os_error_text(errno);
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool take(const char* data, std::size_t size) {
        if (file != nullptr) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            if (is_success(status)) {
                if (fd < 0) {
                    if (declared_length() > file_limit) return refuse_file_size();
                    if (!open_file()) return false;
                }
                if (size > file_limit - file_written) return refuse_file_size();
                file_written += size;
                return write_file(data, size);
            }
        }
        if (body.empty() && !reserve_declared_length()) return false;
        if (size > body_limit - body.size()) {
            over_limit = true;
            limit_passed = body_limit;
            return false;
        }
        body.append(data, size);
        return true;
    }

    // The answer's Content-Length, 0 when it states none.
    std::uint64_t declared_length() const {
        curl_off_t declared = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) != CURLE_OK || declared <= 0)
            return 0;
        return static_cast<std::uint64_t>(declared);
    }

    // A file past its limit: stops the transfer, and a declared length past
    // it stops it before the file is even created.
    bool refuse_file_size() {
        over_limit = true;
        limit_passed = file_limit;
        return false;
    }

    // A declared length past the limit fails at once instead of after
    // reading up to the limit; one within it is reserved, so the body does
    // not grow by doubling (a 2 GiB answer against the 512 MiB audio limit
    // peaked at about 1 GiB of memory without this: measured).
    bool reserve_declared_length() {
        const std::uint64_t declared = declared_length();
        if (declared == 0) return true;
        if (declared > body_limit) {
            over_limit = true;
            limit_passed = body_limit;
            return false;
        }
        body.reserve(static_cast<std::size_t>(declared));
        return true;
    }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    return transfer->take(data, bytes) ? bytes : 0;  // a short count aborts with CURLE_WRITE_ERROR
}

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim_header_value(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return value;
}

// Watches the answer heads go by: every status line starts one, an empty
// line ends it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        const std::string_view code = space == std::string_view::npos ? std::string_view() : line.substr(space + 1, 3);
        transfer->head_status = 0;
        std::from_chars(code.data(), code.data() + code.size(), transfer->head_status);
        transfer->head_has_location = false;
        transfer->head_content_type.clear();
        transfer->head_content_encoding.clear();
        transfer->redirect_pending = false;
    } else if (line.size() >= 13 && ascii_iequals(line.substr(0, 13), "content-type:")) {
        transfer->head_content_type = std::string(trim_header_value(line.substr(13)));
    } else if (line.size() >= 17 && ascii_iequals(line.substr(0, 17), "content-encoding:")) {
        transfer->head_content_encoding = std::string(trim_header_value(line.substr(17)));
    } else if (line.size() >= 9 && ascii_iequals(line.substr(0, 9), "location:")) {
        transfer->head_has_location = true;
    } else if (line == "\r\n" || line == "\n") {
        transfer->redirect_pending = transfer->head_has_location && is_followed_redirect(transfer->head_status);
        // libcurl passes a coded body on as it came (CURLOPT_ACCEPT_ENCODING
        // is never set), so it would be taken for the answer itself.
        if (!transfer->redirect_pending && !transfer->head_content_encoding.empty() &&
            !ascii_iequals(transfer->head_content_encoding, "identity")) {
            transfer->unasked_encoding = true;
            return 0;  // ends the transfer (CURLE_WRITE_ERROR) before any body byte
        }
        if (!transfer->read_success_body && !transfer->redirect_pending && is_success(transfer->head_status)) {
            transfer->ended_at_success_head = true;
            return 0;  // ends the transfer (CURLE_WRITE_ERROR) before any body byte
        }
    }
    return bytes;
}

// libcurl calls this while connecting, sending and receiving, and at least
// once a second while waiting for an answer.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->abandon != nullptr && transfer->abandon->load()) {
        transfer->abandoned = true;
        return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    if (transfer->progress != nullptr && *transfer->progress) {
        (*transfer->progress)(static_cast<std::uint64_t>(dlnow < 0 ? 0 : dlnow),
                              static_cast<std::uint64_t>(dltotal < 0 ? 0 : dltotal));
    }
    return 0;
}

// A quoted value of a Content-Disposition header, escaped the way libcurl
// and browsers escape form field names and file names.
std::string disposition_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

std::string disposition(const HttpPart& part) {
    return fmt::format("Content-Disposition: form-data; name=\"{}\"; filename=\"{}\"", disposition_value(part.name),
                       disposition_value(*part.file_name));
}

HttpError setup_error(std::string_view what) {
    return HttpError{HttpFailure::setup, fmt::format("failed to set up HTTP request: {}", what)};
}

// A URL must name its scheme: libcurl would otherwise guess http for
// "127.0.0.1:1203/tts", which a URL parser refuses as relative.
std::optional<std::string> url_problem(const std::string& stripped) {
    CURLU* u = curl_url();
    if (u == nullptr) return std::string("out of memory");
    const CURLUcode rc = curl_url_set(u, CURLUPART_URL, stripped.c_str(), 0);
    curl_url_cleanup(u);
    if (rc == CURLUE_OK) return std::nullopt;
    return std::string(curl_url_strerror(rc));
}

// A part's body read from disk while the request is sent. It goes through a
// read callback, not curl_mime_filedata: libcurl gives every file part a
// Content-Type (guessed from the name, application/octet-stream at least),
// even when the caller writes the disposition itself; a callback part gets
// none unless asked (measured on the wire with libcurl 7.88).
bool stream_from_disk(curl_mimepart* p, const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) return false;
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0) {
        std::fclose(file);
        return false;
    }
    const auto read = [](char* buffer, size_t size, size_t count, void* arg) -> size_t {
        std::FILE* f = static_cast<std::FILE*>(arg);
        const size_t got = std::fread(buffer, size, count, f);
        return got == 0 && std::ferror(f) ? CURL_READFUNC_ABORT : got;
    };
    // libcurl rewinds the body to send it again (a redirect, an authentication round).
    const auto seek = [](void* arg, curl_off_t offset, int origin) -> int {
        return std::fseek(static_cast<std::FILE*>(arg), static_cast<long>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                                                : CURL_SEEKFUNC_FAIL;
    };
    const auto close = [](void* arg) { std::fclose(static_cast<std::FILE*>(arg)); };
    // On success the part owns the file and closes it when the form is freed.
    if (curl_mime_data_cb(p, static_cast<curl_off_t>(info.st_size), +read, +seek, +close, file) != CURLE_OK) {
        std::fclose(file);
        return false;
    }
    return true;
}

// The parts as a multipart/form-data body; false when libcurl refused one.
bool attach_form(curl_mime* mime, const std::vector<HttpPart>& form) {
    for (const HttpPart& part : form) {
        curl_mimepart* p = curl_mime_addpart(mime);
        if (p == nullptr) return false;
        const bool has_body = part.disk_file ? stream_from_disk(p, *part.disk_file)
                                             : curl_mime_data(p, part.data.data(), part.data.size()) == CURLE_OK;
        if (!has_body) return false;
        if (part.file_name && !part.content_type) {
            // libcurl guesses a type from the file name (".png" becomes
            // image/png); writing the disposition ourselves keeps the part
            // without one, as the caller asked.
            curl_slist* head = curl_slist_append(nullptr, disposition(part).c_str());
            if (head == nullptr) return false;
            if (curl_mime_headers(p, head, 1) != CURLE_OK) {
                curl_slist_free_all(head);
                return false;
            }
            continue;
        }
        if (curl_mime_name(p, part.name.c_str()) != CURLE_OK) return false;
        if (part.file_name && curl_mime_filename(p, part.file_name->c_str()) != CURLE_OK) return false;
        if (part.content_type && curl_mime_type(p, part.content_type->c_str()) != CURLE_OK) return false;
    }
    return true;
}

// The class of a transfer that libcurl ended with an error (setup failures
// are found before the transfer starts): the caller's sink refused the data;
// no answer head arrived (send); or the status arrived and the body broke.
HttpError classify_failure(CURLcode rc, const char* errbuf, long status, const Transfer& transfer,
                           const std::string& url) {
    if (rc == CURLE_WRITE_ERROR && !transfer.sink_error.empty()) return HttpError{HttpFailure::sink, transfer.sink_error};
    if (rc == CURLE_ABORTED_BY_CALLBACK && transfer.abandoned)
        return HttpError{HttpFailure::send, std::string(kRequestAbandonedText)};
    if (rc == CURLE_WRITE_ERROR && transfer.unasked_encoding)
        return HttpError{HttpFailure::body,
                         fmt::format("error reading response body: answer sent with Content-Encoding {}, which was "
                                     "not asked for",
                                     transfer.head_content_encoding),
                         static_cast<std::uint16_t>(status)};
    if (rc == CURLE_WRITE_ERROR && transfer.over_limit)
        return HttpError{HttpFailure::body,
                         fmt::format("error reading response body: answer larger than {} bytes", transfer.limit_passed),
                         static_cast<std::uint16_t>(status), true};
    const std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    // No status line means no answer at all. A redirect whose target then
    // fails is no answer either.
    if (status == 0 || transfer.redirect_pending)
        return HttpError{HttpFailure::send, fmt::format("error sending request for url ({}): {}", url, detail)};
    return HttpError{HttpFailure::body, fmt::format("error reading response body: {}", detail),
                     static_cast<std::uint16_t>(status)};
}

// Runs one request on `h`, a fresh handle or one reused from an earlier
// request (reset first: only its open connections and caches carry over).
HttpResult<HttpResponse> perform(CURL* h, const HttpProfile& profile, const HttpRequest& request,
                                 Transfer& transfer) {
    const std::string url(strip_url_padding(request.url));
    if (auto problem = url_problem(url)) {
        return std::unexpected(HttpError{HttpFailure::send,
                                         fmt::format("invalid URL ({}): {}", request.url, *problem)});
    }

    curl_easy_reset(h);
    transfer.easy = h;

    char errbuf[CURL_ERROR_SIZE] = {};
    bool ok = true;
    const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };

    set(CURLOPT_ERRORBUFFER, errbuf);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(profile.timeout.count()));
    // An empty proxy turns off the proxy variables of the environment too.
    if (!profile.use_system_proxy) set(CURLOPT_PROXY, "");
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    if ((transfer.progress != nullptr && *transfer.progress) || transfer.abandon != nullptr) {
        set(CURLOPT_XFERINFOFUNCTION, &on_progress);
        set(CURLOPT_XFERINFODATA, &transfer);
        set(CURLOPT_NOPROGRESS, 0L);
    }

    // Without this libcurl asks large uploads for "100-continue" and then
    // waits a second for servers that never answer it.
    SlistPtr headers(curl_slist_append(nullptr, "Expect:"));
    if (!headers) return std::unexpected(setup_error("out of memory"));
    set(CURLOPT_HTTPHEADER, headers.get());

    MimePtr mime;
    switch (request.method) {
        case HttpMethod::get:
            set(CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::del:
            set(CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
        case HttpMethod::post: {
            mime.reset(curl_mime_init(h));
            if (!mime) return std::unexpected(setup_error("curl_mime_init failed"));
            ok = ok && attach_form(mime.get(), request.form);
            set(CURLOPT_MIMEPOST, mime.get());
            break;
        }
    }
    if (!ok) return std::unexpected(setup_error("libcurl refused an option"));

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const bool stopped_at_head = rc == CURLE_WRITE_ERROR && transfer.ended_at_success_head;
    if (rc != CURLE_OK && !stopped_at_head)
        return std::unexpected(classify_failure(rc, errbuf, status, transfer, request.url));

    HttpResponse response;
    response.status = static_cast<std::uint16_t>(status);
    response.body = std::move(transfer.body);
    response.content_type = std::move(transfer.head_content_type);
    return response;
}

// Makes `transfer` stream a 2xx body into `path`.
void aim_at_file(Transfer& transfer, const HttpRequest& request, const std::filesystem::path& path,
                 std::uint64_t size_limit, const HttpProgress* progress, const std::atomic<bool>* abandon) {
    transfer.file = &path;
    transfer.file_limit = size_limit;
    transfer.body_limit = request.body_limit;
    transfer.progress = progress;
    transfer.abandon = abandon;
}

// A 2xx answer with an empty body still leaves an (empty) file behind.
HttpResult<HttpResponse> finish_file_transfer(HttpResult<HttpResponse> result, Transfer& transfer) {
    if (result && is_success(result->status) && transfer.fd < 0 && !transfer.open_file()) {
        return std::unexpected(HttpError{HttpFailure::sink, transfer.sink_error});
    }
    return result;
}

// A new handle for a single request.
HttpResult<HttpResponse> perform_once(const HttpProfile& profile, const HttpRequest& request, Transfer& transfer) {
    if (!curl_ready()) return std::unexpected(setup_error("libcurl could not be initialised"));
    EasyPtr easy(curl_easy_init());
    if (!easy) return std::unexpected(setup_error("curl_easy_init failed"));
    return perform(easy.get(), profile, request, transfer);
}

}  // namespace

HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request) const {
    Transfer transfer;
    transfer.abandon = abandon_.get();
    transfer.body_limit = request.body_limit;
    transfer.read_success_body = request.read_success_body;
    return perform_once(profile_, request, transfer);
}

struct HttpSession::Handle {
    EasyPtr easy;
};

HttpSession::HttpSession(const HttpClient& client)
    : profile_(client.profile()), abandon_(client.abandon_flag()), handle_(std::make_unique<Handle>()) {}

HttpSession::~HttpSession() = default;

HttpResult<HttpResponse> HttpSession::send(const HttpRequest& request) {
    if (auto missing = ensure_handle()) return std::unexpected(std::move(*missing));
    Transfer transfer;
    transfer.abandon = abandon_.get();
    transfer.body_limit = request.body_limit;
    transfer.read_success_body = request.read_success_body;
    return perform(handle_->easy.get(), profile_, request, transfer);
}

std::optional<HttpError> HttpSession::ensure_handle() {
    if (handle_->easy) return std::nullopt;
    if (!curl_ready()) return setup_error("libcurl could not be initialised");
    handle_->easy.reset(curl_easy_init());
    if (!handle_->easy) return setup_error("curl_easy_init failed");
    return std::nullopt;
}

HttpResult<HttpResponse> HttpSession::send_to_file(const HttpRequest& request, const std::filesystem::path& path,
                                                   std::uint64_t size_limit) {
    if (auto missing = ensure_handle()) return std::unexpected(std::move(*missing));
    Transfer transfer;
    aim_at_file(transfer, request, path, size_limit, nullptr, abandon_.get());
    return finish_file_transfer(perform(handle_->easy.get(), profile_, request, transfer), transfer);
}

std::string encode_path_segment(std::string_view text) {
    // "." and ".." are dot-segments: libcurl (and any server) would resolve
    // them against the path, so ".." would leave its folder. Encoded, they
    // stay one segment.
    if (text == ".") return "%2E";
    if (text == "..") return "%2E%2E";
    // libcurl escapes everything outside A-Z a-z 0-9 - . _ ~ (a NULL handle is
    // accepted since 7.82).
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
    if (escaped) return std::string(escaped.get());
    // Only on allocation failure; spell it out by hand then.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

HttpResult<HttpResponse> HttpClient::download_to_file(std::string_view url, const std::filesystem::path& path,
                                                      const HttpProgress& progress, std::uint64_t size_limit) const {
    return send_to_file(HttpRequest{HttpMethod::get, std::string(url), {}}, path, size_limit, progress);
}

HttpResult<HttpResponse> HttpClient::send_to_file(const HttpRequest& request, const std::filesystem::path& path,
                                                  std::uint64_t size_limit, const HttpProgress& progress) const {
    Transfer transfer;
    aim_at_file(transfer, request, path, size_limit, &progress, abandon_.get());
    return finish_file_transfer(perform_once(profile_, request, transfer), transfer);
}

HttpResult<SharedHttpClient> make_http_client(HttpProfile profile, AbandonFlag abandon) {
    if (!curl_ready()) return std::unexpected(setup_error("libcurl could not be initialised"));
    return std::make_shared<const HttpClient>(profile, std::move(abandon));
}

}  // namespace tavro
