/*
 * Runs an in-process HTTP server for tests and builds the WAV bytes its replies use. The
 * constructor registers one catch-all handler each for GET, DELETE, POST and PUT. Each such
 * request is recorded and counted toward the in-flight figures, then matched against the routes
 * newest first. The matched route's handler answers it, or a 404 does, and send_reply writes the
 * result as a plain body, a half-sent body or a generated stream. Routes and recorded requests
 * live in Impl behind one mutex, which the server threads and every HandlerScope end function
 * share. A scope's end removes its route and waits until that route's running count, which serve
 * keeps, falls to zero. The rest hands tests raw loopback sockets: a port bound but never
 * listening, and a listener that never accepts.
 */
#include "fake_service.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "test_support.hpp"

namespace tavro::test {

// A linear scan, so when names repeat the earliest part wins; a part with no data still gives an
// engaged empty string.
std::optional<std::string> RecordedRequest::part(std::string_view name) const {
    for (const auto& p : parts)
        if (p.name == name) return p.data;
    return std::nullopt;
}

// Arrival order with duplicates kept; handle_post compares this vector with an exact expected
// list, so order matters there.
std::vector<std::string> RecordedRequest::part_names() const {
    std::vector<std::string> names;
    for (const auto& p : parts) names.push_back(p.name);
    return names;
}

// Starts from the struct's defaults, so only status and body differ; text and wav build on it and
// then replace the content type.
FakeReply FakeReply::json(int status, std::string body) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

FakeReply FakeReply::text(int status, std::string body) {
    FakeReply r = json(status, std::move(body));
    r.content_type = "text/plain; charset=utf-8";
    return r;
}

// The status is always 200 and the bytes are sent unchanged, never checked as WAV.
FakeReply FakeReply::wav(std::string bytes) {
    FakeReply r = json(200, std::move(bytes));
    r.content_type = "audio/wav";
    return r;
}

// Writes the 44-byte canonical header, then the samples, every field little-endian. Example: 6
// interleaved stereo samples at 16000 Hz give 12 data bytes, RIFF size 48, block 4 and byte rate
// 64000. The RIFF size at offset 4 and the data size at offset 40 are the fields that wav_claiming
// and send_stream patch.
std::string pcm16_wav(const std::vector<std::int16_t>& interleaved, int sample_rate, int channels) {
    std::string out;
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    };
    const auto data_bytes = static_cast<std::uint32_t>(interleaved.size() * 2);
    const auto block = static_cast<std::uint16_t>(2 * channels);
    out += "RIFF";
    // 36 covers the header bytes from "WAVE" up to and including the data size field.
    u32(36 + data_bytes);
    out += "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(sample_rate));
    u32(static_cast<std::uint32_t>(sample_rate) * block);
    u16(block);
    u16(16);
    out += "data";
    u32(data_bytes);
    // The unsigned cast keeps the two's-complement bits, so -1 is written as FF FF.
    for (std::int16_t v : interleaved) u16(static_cast<std::uint16_t>(v));
    return out;
}

std::string tiny_wav(std::size_t samples, int sample_rate) {
    return pcm16_wav(std::vector<std::int16_t>(samples, 0), sample_rate, 1);
}

// Builds an empty-data header, patches both size fields in place, then appends bytes i*7 truncated
// to a char, so the body is not all zeros. Example: declared 1000 and real 10 give 54 bytes whose
// header claims 1000 data bytes and RIFF size 1036.
std::string wav_claiming(std::uint32_t declared_data_bytes, std::size_t real_bytes, int sample_rate, int channels) {
    std::string out = pcm16_wav({}, sample_rate, channels);
    const auto put_u32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put_u32(4, 36 + declared_data_bytes);
    put_u32(40, declared_data_bytes);
    for (std::size_t i = 0; i < real_bytes; ++i) out.push_back(static_cast<char>(i * 7));
    return out;
}

// The flag is set under the lock and the notify comes after it is released; a waiter arriving
// later finds open_ already true, so no wake-up is lost.
void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    cv_.notify_all();
}

// The predicate form rides out spurious wake-ups and, when time runs out, returns the predicate's
// value, so a gate opened at the limit still reports true.
bool Gate::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
}

// Held by the FakeService and by each end function that on() hands out, so a scope ending after
// the service is destroyed still finds its mutex and routes.
struct FakeService::Impl {
    httplib::Server server;
    std::thread thread;
    // Guards routes, requests and every Route::running.
    mutable std::mutex mutex;
    // Notified each time a handler call ends, so a scope's end can recheck its route's running
    // count.
    std::condition_variable calls_ended;
    struct Route {
        std::string method;
        std::regex path;
        FakeHandler handler;
        int running = 0;  // calls in progress
    };
    // Held through shared_ptr so that a route picked by serve stays valid while its handler runs,
    // even after its scope erases it from this vector.
    std::vector<std::shared_ptr<Route>> routes;
    std::vector<RecordedRequest> requests;

    std::shared_ptr<Route> add(std::string method, std::string path_regex, FakeHandler handler) {
        // The regex is compiled before the lock is taken; an invalid pattern throws
        // std::regex_error here and nothing is added.
        auto route = std::make_shared<Route>(Route{std::move(method), std::regex(path_regex), std::move(handler)});
        std::lock_guard lock(mutex);
        routes.push_back(route);
        return route;
    }
};

namespace {

RecordedRequest record(const httplib::Request& req, std::string body, std::vector<RecordedPart> parts) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    r.path = req.path;
    // A multimap keeps repeated header names as separate entries.
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    r.body = std::move(body);
    r.parts = std::move(parts);
    return r;
}

// How much of a streamed answer is made at a time.
constexpr std::size_t kPiece = std::size_t{1} << 16;

// The stream's bytes at [offset, offset + size): the WAV header, then zeros.
void write_stream_bytes(const std::string& header, std::uint64_t offset, std::size_t size, httplib::DataSink& sink) {
    // 64 KiB of zeros, shared read-only by every call; it covers any offset past the header.
    static const std::string zeros(std::size_t{1} << 16, '\0');
    // Each pass copies from the header while offset is still inside it, otherwise from the zero
    // block. Example: offset 40 and size 10 write header bytes 40 to 43, then 6 zeros on the next
    // pass.
    while (size > 0) {
        const std::string_view from =
            offset < header.size() ? std::string_view(header).substr(offset) : std::string_view(zeros);
        const std::size_t n = std::min(size, from.size());
        if (!sink.write(from.data(), n)) return;
        offset += n;
        size -= n;
    }
}

void send_stream(const FakeReply::Stream& stream, const std::string& content_type, httplib::Response& res) {
    // The stream's header is always mono 16 kHz, whatever the reply's other fields say.
    std::string header = pcm16_wav({}, 16000, 1);
    // Data bytes are the total minus the 44 header bytes, or zero below 44. Example: 1000 bytes
    // give 956, so the RIFF size becomes 992.
    const std::uint64_t data = stream.bytes - std::min<std::uint64_t>(stream.bytes, header.size());
    // The cap keeps 36 + claimed inside 32 bits; kEndless and any total over 4 GiB claim the
    // largest value that fits.
    const auto claimed = static_cast<std::uint32_t>(std::min<std::uint64_t>(data, 0xFFFFFFFFu - 36));
    for (int i = 0; i < 4; ++i) {
        header[4 + i] = static_cast<char>(((36 + claimed) >> (8 * i)) & 0xFF);
        header[40 + i] = static_cast<char>((claimed >> (8 * i)) & 0xFF);
    }
    if (stream.declared_length) {
        // With a declared length httplib sends Content-Length and requests the body by offset,
        // calling again until all of it is written.
        res.set_content_provider(stream.bytes, content_type,
                                 [header](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     write_stream_bytes(header, offset, std::min(length, kPiece), sink);
                                     return true;
                                 });
        return;
    }
    // The chunked provider gets no usable offset, so progress lives in a counter shared by every
    // copy of the lambda.
    auto sent = std::make_shared<std::uint64_t>(0);
    const std::uint64_t total = stream.bytes;
    res.set_chunked_content_provider(content_type, [header, sent, total](std::size_t, httplib::DataSink& sink) {
        // sink.done() ends the chunked body; until then each call adds up to 64 KiB.
        if (*sent >= total) {
            sink.done();
            return true;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, total - *sent));
        write_stream_bytes(header, *sent, n, sink);
        *sent += n;
        return true;
    });
}

void send_reply(const FakeReply& reply, httplib::Response& res) {
    // Status and the optional headers are set first so that every body kind carries them; a stream
    // takes precedence over drop_mid_body and over body.
    res.status = reply.status;
    if (reply.location) res.set_header("Location", *reply.location);
    if (reply.content_encoding) res.set_header("Content-Encoding", *reply.content_encoding);
    if (reply.stream) return send_stream(*reply.stream, reply.content_type, res);
    if (reply.drop_mid_body) {
        // The body is copied into a shared_ptr so the provider owns it after the reply is gone.
        auto body = std::make_shared<std::string>(reply.body);
        res.set_content_provider(body->size(), reply.content_type,
                                 [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     // Sends floor(size / 2) bytes: a 10-byte body writes 5
                                     // against a Content-Length of 10, and returning false then
                                     // drops the connection.
                                     sink.write(body->data(), body->size() / 2);
                                     return false;  // closes the connection mid-body
                                 });
        return;
    }
    res.set_content(reply.body, reply.content_type);
}

}  // namespace

FakeService::FakeService() : impl_(std::make_shared<Impl>()) {
    Impl* impl = impl_.get();
    // Enough workers for ten requests in flight plus the ones a test adds.
    impl->server.new_task_queue = [] { return new httplib::ThreadPool(24); };
    // A request stays in in_flight_ from recording until just before its reply is handed to
    // send_reply, so handler time and delay count but writing the body does not.
    const auto serve = [this, impl](const httplib::Request& req, httplib::Response& res, std::string body,
                                    std::vector<RecordedPart> parts) {
        RecordedRequest rec = record(req, std::move(body), std::move(parts));
        const int now = ++in_flight_;
        int seen = max_in_flight_.load();
        // Raises the maximum only while now exceeds it; a failed exchange reloads seen, and the
        // loop stops once any thread has stored a value at least as large.
        while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
        }
        std::shared_ptr<Impl::Route> route;
        {
            std::lock_guard lock(impl->mutex);
            // Recorded before routing, so unrouted requests show up in requests() too.
            impl->requests.push_back(rec);
            // Newest first, first match wins; regex_match needs the whole path, which excludes the
            // query.
            for (auto it = impl->routes.rbegin(); it != impl->routes.rend(); ++it) {
                if ((*it)->method == rec.method && std::regex_match(rec.path, (*it)->path)) {
                    route = *it;
                    // Raised under the lock that the scope's end erases under, so either that end
                    // sees this call and waits for it, or the route is already gone and is never
                    // picked.
                    ++route->running;
                    break;
                }
            }
        }
        FakeReply reply = FakeReply::json(404, R"({"detail":"no route"})");
        if (route) {
            // the route's scope waits for this call before the handler's captures die
            struct Running {
                Impl& impl;
                Impl::Route& route;
                // A destructor so the count falls even when the handler throws; notify_all follows
                // the unlock to wake every waiting scope end.
                ~Running() {
                    {
                        std::lock_guard lock(impl.mutex);
                        --route.running;
                    }
                    impl.calls_ended.notify_all();
                }
            } running{*impl, *route};
            reply = route->handler(rec);
        }
        // The sleep runs on the worker thread after the handler, with the request still counted,
        // so delayed requests overlap and raise max_in_flight.
        if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
        --in_flight_;
        send_reply(reply, res);
    };
    const auto plain = [serve](const httplib::Request& req, httplib::Response& res) {
        // GET and DELETE arrive with the body already read, and never as parts.
        serve(req, res, req.body, {});
    };
    const auto with_reader = [serve](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
        // cpp-httplib insists on parsing multipart bodies itself, so those are
        // recorded as parts only. A part without filename= or Content-Type
        // comes out with empty strings, recorded here as absent.
        std::string body;
        std::vector<RecordedPart> parts;
        if (req.is_multipart_form_data()) {
            reader(
                [&](const httplib::MultipartFormData& head) {
                    RecordedPart part;
                    part.name = head.name;
                    if (!head.filename.empty()) part.file_name = head.filename;
                    if (!head.content_type.empty()) part.content_type = head.content_type;
                    parts.push_back(std::move(part));
                    return true;
                },
                [&](const char* data, std::size_t n) {
                    // Appends to the part that the header callback opened last.
                    parts.back().data.append(data, n);
                    return true;
                });
        } else {
            reader([&](const char* data, std::size_t n) {
                body.append(data, n);
                return true;
            });
        }
        serve(req, res, std::move(body), std::move(parts));
    };
    // Every path reaches serve; the real routing is the test's own routes.
    impl->server.Get(".*", plain);
    impl->server.Delete(".*", plain);
    impl->server.Post(".*", with_reader);
    impl->server.Put(".*", with_reader);

    // Port 0 lets the kernel pick; binding here, before the thread starts, makes port_ known when
    // the constructor returns.
    port_ = impl->server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake service: cannot bind 127.0.0.1");
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // stop() only works once the accept loop runs.
    while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
    // Stopping ends listen_after_bind, so the join can return.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeService::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// The end function erases by pointer identity, so equal method and pattern on another route are
// untouched; it then waits with the lock released until no call of this route is running.
HandlerScope FakeService::on(std::string method, std::string path_regex, FakeHandler handler) {
    auto route = impl_->add(std::move(method), std::move(path_regex), std::move(handler));
    return HandlerScope([impl = impl_, route] {
        std::unique_lock lock(impl->mutex);
        std::erase(impl->routes, route);
        impl->calls_ended.wait(lock, [&] { return route->running == 0; });
    });
}

void FakeService::reply(std::string method, std::string path_regex, FakeReply reply) {
    // a copy of the reply: nothing of the caller's is held
    (void)impl_->add(std::move(method), std::move(path_regex), [reply](const RecordedRequest&) { return reply; });
}

std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a snapshot copied under the lock; later requests do not change it.
    return impl_->requests;
}

// Exact, case-sensitive match on method and path; the query plays no part, since path excludes it.
std::size_t FakeService::request_count(std::string_view method, std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    std::size_t n = 0;
    for (const auto& r : impl_->requests)
        if (r.method == method && r.path == path) ++n;
    return n;
}

int closed_port() {
    // Binds to port 0 without listen, so the kernel assigns a port that refuses connections; the
    // descriptor is never returned, so it stays open until the process exits.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // Short-circuit order: a failed socket skips bind, and a failed bind skips getsockname; any
    // failure closes fd before throwing.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("closed_port: cannot bind");
    }
    // (the socket is left open on purpose: see the declaration)
    return ntohs(addr.sin_port);
}

// Port 0 comes from the zeroed sockaddr; getsockname then reads back the port the kernel chose.
LoopbackListener listen_on_loopback(int backlog, std::string_view who) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error(std::string(who) + ": cannot listen");
    }
    return {fd, ntohs(addr.sin_port)};
}

SilentServer::SilentServer() {
    // Backlog 64: the kernel completes up to about that many connections that nothing ever
    // accepts.
    const LoopbackListener listener = listen_on_loopback(64, "SilentServer");
    fd_ = listener.fd;
    port_ = listener.port;
}

SilentServer::~SilentServer() { ::close(fd_); }

std::string SilentServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool SilentServer::wait_for_caller() const {
    // a connection waiting to be accepted makes the listening socket readable
    return eventually([this] {
        pollfd pending{fd_, POLLIN, 0};
        return ::poll(&pending, 1, 0) == 1;
    });
}

}  // namespace tavro::test
