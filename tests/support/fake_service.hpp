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
#include <utility>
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

// Holds handlers until the test opens it. A gate a handler waits on must
// outlive the handler's calls: declare it before the HandlerScope of that
// handler, so the scope ends (and waits for the call) first.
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

// A function a test hands to a fake's server threads, held for as long as
// this value lives. Ending it takes the function back and waits for the calls
// in progress, so a handler never runs after the locals it captures are gone:
// the locals a lambda captures are declared before it, so a scope made from
// it ends before them. Discarding one does not compile (-Werror).
class [[nodiscard]] HandlerScope {
public:
    HandlerScope() = default;
    explicit HandlerScope(std::function<void()> end) : end_(std::move(end)) {}
    HandlerScope(HandlerScope&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
    HandlerScope& operator=(HandlerScope&& other) noexcept {
        if (this != &other) {
            end();
            end_ = std::exchange(other.end_, nullptr);
        }
        return *this;
    }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
    ~HandlerScope() { end(); }

    // Takes the function back now; waits for its calls in progress.
    void end() noexcept {
        if (auto end = std::exchange(end_, nullptr)) end();
    }

private:
    std::function<void()> end_;
};

// One function slot of a fake, filled through HandlerScopes.
template <class Signature>
class LentFunction;

template <class R, class... Args>
class LentFunction<R(Args...)> {
public:
    // Holds `fn` until the scope ends (a later lend replaces it).
    HandlerScope lend(std::function<R(Args...)> fn) {
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(state_->mutex);
            state_->fn = fn ? std::make_shared<const std::function<R(Args...)>>(std::move(fn)) : nullptr;
            generation = ++state_->generation;
        }
        return HandlerScope([state = state_, generation] {
            std::unique_lock lock(state->mutex);
            if (state->generation == generation) state->fn.reset();
            state->calls_ended.wait(lock, [&] { return state->running == 0; });
        });
    }

    // The lent function's answer to `args`, or `otherwise()` when none is lent.
    template <class Otherwise>
    R call_or(Otherwise&& otherwise, Args... args) const {
        std::shared_ptr<const std::function<R(Args...)>> fn;
        {
            std::lock_guard lock(state_->mutex);
            fn = state_->fn;
            if (fn) ++state_->running;
        }
        if (!fn) return otherwise();
        const Running running{*state_};
        return (*fn)(std::forward<Args>(args)...);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable calls_ended;
        std::shared_ptr<const std::function<R(Args...)>> fn;
        std::uint64_t generation = 0;
        int running = 0;
    };
    struct Running {
        State& state;
        ~Running() {
            {
                std::lock_guard lock(state.mutex);
                --state.running;
            }
            state.calls_ended.notify_all();
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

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
    // A handler's route lasts as long as the returned scope; a fixed reply's
    // as long as the service.
    HandlerScope on(std::string method, std::string path_regex, FakeHandler handler);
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
