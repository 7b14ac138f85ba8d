#pragma once
// An in-process HTTP server on 127.0.0.1 for tests: each route answers what
// the test scripts, and every request is recorded as it arrived (raw target,
// body, multipart parts in order). For real synthesis use the stand-in
// service process (standin_process.hpp).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::test {

struct RecordedPart {
    std::string name;
    std::optional<std::string> file_name;     // absent when the part had no filename=
    std::optional<std::string> content_type;  // absent when the part had no Content-Type
    std::string data;
};

struct RecordedRequest {
    std::string method;
    std::string target;  // the request target exactly as sent (undecoded)
    std::string path;    // the target without its query
    std::multimap<std::string, std::string> headers;
    std::string body;    // raw body bytes (empty for multipart requests: see parts)
    std::vector<RecordedPart> parts;  // multipart/form-data parts, in order

    // The text of the first part named `name`, or nullopt.
    std::optional<std::string> part(std::string_view name) const;
    std::vector<std::string> part_names() const;
};

struct FakeReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};       // wait before answering
    bool drop_mid_body = false;               // announce the whole length, send half, close
    std::optional<std::string> location;      // a Location header (for redirects)
    std::optional<std::string> content_encoding;  // a Content-Encoding header, the body sent as it is
    // Instead of `body`: a 16-bit PCM WAV of this many bytes in all (its
    // header truthful, silence after it), made while it is sent, so a test
    // can answer 500 MiB without holding it. Without a declared length it is
    // sent chunked; kEndless never ends.
    struct Stream {
        std::uint64_t bytes = 0;
        bool declared_length = true;
    };
    static constexpr std::uint64_t kEndless = UINT64_MAX;
    std::optional<Stream> stream;

    static FakeReply json(int status, std::string body);
    static FakeReply text(int status, std::string body);
    static FakeReply wav(std::string bytes);
};

// A canonical 16-bit PCM WAV (44 bytes + data) of interleaved samples.
std::string pcm16_wav(const std::vector<std::int16_t>& interleaved, int sample_rate, int channels);
// The same, mono, of `samples` zero samples.
std::string tiny_wav(std::size_t samples = 0, int sample_rate = 16000);
// A 16-bit PCM WAV header whose fields are the test's to choose, followed by
// `real_bytes` bytes of samples: a header that can lie about its body.
std::string wav_claiming(std::uint32_t declared_data_bytes, std::size_t real_bytes, int sample_rate = 16000,
                         int channels = 1);

// Holds handlers until the test opens it.
class Gate {
public:
    void open();
    // Waits until opened; false when `limit` passed first.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

class FakeService {
public:
    FakeService();  // listens on 127.0.0.1, a free port
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const noexcept { return port_; }
    std::string url(std::string_view path = "") const;

    // Routes match the method and the whole path (ECMAScript regex); the
    // latest route that matches wins. Unrouted requests answer 404.
    void on(std::string method, std::string path_regex, FakeHandler handler);
    void reply(std::string method, std::string path_regex, FakeReply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count(std::string_view method, std::string_view path) const;
    int in_flight() const noexcept { return in_flight_.load(); }
    int max_in_flight() const noexcept { return max_in_flight_.load(); }

    // Shared with the server threads.
    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    int port_ = 0;
    std::atomic<int> in_flight_{0};
    std::atomic<int> max_in_flight_{0};
};

// A loopback port with nothing listening on it: connections are refused. It
// stays bound (never listening) until the test process ends, so no other
// process can start listening there meanwhile.
int closed_port();

// A socket listening on 127.0.0.1 at a free port, for servers written by hand
// where a test needs bytes no HTTP library would send. Throws
// "<who>: cannot listen" when it cannot be made; the caller closes `fd`.
struct LoopbackListener {
    int fd = -1;
    int port = 0;
};
LoopbackListener listen_on_loopback(int backlog, std::string_view who);

// A loopback port that accepts connections (the kernel completes them) and
// never answers: a service that hangs.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::string url(std::string_view path = "") const;
    // True once a client has connected (it then waits for an answer that
    // never comes); false when none did within a minute.
    bool wait_for_caller() const;

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace tavro::test
