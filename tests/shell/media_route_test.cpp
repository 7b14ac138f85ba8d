// The media route over real HTTP on 127.0.0.1: what it answers (ranges,
// several ranges, HEAD, scope, token, Host), how the planned body is laid
// out, and that a file cut short while a slow client reads it ends that
// answer and nothing else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"
#include "shell/media_ranges.hpp"
#include "shell/media_route.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// plan_media_body takes the file size, the content type, the parsed ranges (nullopt when there is
// no Range header) and the multipart boundary. Ends are inclusive: {4, 7} on a 20-byte file gives
// the span offset 4, length 4 and "bytes 4-7/20", and {15, 100} is clipped to offset 15, length 5,
// "bytes 15-19/20".
TEST(MediaBodyPlan, RangesAreClippedToTheFileAndSeveralMakeOneMultipartBody) {
    using Ranges = std::optional<std::vector<RequestedRange>>;
    struct Case {
        const char* what;
        std::uint64_t size;
        Ranges ranges;
        unsigned status;
        std::string content_range;
        std::vector<FileSpan> spans;
    };
    const Case cases[] = {
        {"no Range header", 20, std::nullopt, 200, "", {{0, 20}}},
        {"an empty file", 0, std::nullopt, 200, "", {}},
        {"one range", 20, Ranges({{4, 7}}), 206, "bytes 4-7/20", {{4, 4}}},
        {"an end past the file", 20, Ranges({{15, 100}}), 206, "bytes 15-19/20", {{15, 5}}},
        {"a suffix longer than the file", 20, Ranges({{-10, 19}}), 206, "bytes 0-19/20", {{0, 20}}},
        {"a start past the end", 20, Ranges({{30, 40}}), 416, "bytes */20", {}},
        {"any range of an empty file", 0, Ranges({{0, -1}}), 416, "bytes */0", {}},
        {"one of two past the end", 20, Ranges({{0, 1}, {30, 40}}), 206, "bytes 0-1/20", {{0, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MediaBodyPlan plan = plan_media_body(c.size, "audio/wav", c.ranges, "B");
        EXPECT_EQ(plan.status, c.status);
        EXPECT_EQ(plan.content_range, c.content_range);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> spans, want;
        std::uint64_t length = 0;
        // Plans with one range or none carry only file spans, never text, and their content length
        // is the sum of the span lengths.
        for (const BodyPiece& piece : plan.pieces) {
            EXPECT_TRUE(piece.text.empty());
            spans.emplace_back(piece.span.offset, piece.span.length);
            length += piece.span.length;
        }
        for (const FileSpan& span : c.spans) want.emplace_back(span.offset, span.length);
        EXPECT_EQ(spans, want);
        EXPECT_EQ(plan.content_length, length);
    }

    // Two satisfiable ranges make one multipart body: the type names the boundary, there is no
    // top-level Content-Range, and the pieces alternate between text (boundary lines and part
    // headers) and file spans.
    const MediaBodyPlan multi = plan_media_body(20, "audio/wav", Ranges({{0, 1}, {4, 5}}), "B");
    EXPECT_EQ(multi.status, 206);
    EXPECT_EQ(multi.content_type, "multipart/byteranges; boundary=B");
    EXPECT_EQ(multi.content_range, "");
    std::string laid_out;
    std::uint64_t length = 0;
    for (const BodyPiece& piece : multi.pieces) {
        // Spans are written as "<offset+length>" so text and file pieces can be checked as one
        // string; the length adds text bytes and span bytes, which must match the declared content
        // length.
        laid_out += piece.text.empty() ? fmt::format("<{}+{}>", piece.span.offset, piece.span.length) : piece.text;
        length += piece.text.empty() ? piece.span.length : piece.text.size();
    }
    EXPECT_EQ(laid_out,
              "--B\r\nContent-Type: audio/wav\r\nContent-Range: bytes 0-1/20\r\n\r\n<0+2>"
              "\r\n--B\r\nContent-Type: audio/wav\r\nContent-Range: bytes 4-5/20\r\n\r\n<4+2>\r\n--B--\r\n");
    EXPECT_EQ(multi.content_length, length);
}

// The route served from a thread of its own, as the window serves it from
// the GTK thread: the test's blocking client must not stop the server.
class RouteThread {
public:
    // The thread makes its own context the thread default before MediaRoute::start, so the route's
    // sources attach to it. The constructor waits on the future until the base URL (or "failed: "
    // and the error) is set, which keeps the captured reference to `started` valid for as long as
    // the thread uses it.
    explicit RouteThread(std::shared_ptr<MediaScope> scope) {
        std::promise<std::string> started;
        auto base = started.get_future();
        thread_ = std::thread([this, scope, &started] {
            g_main_context_push_thread_default(context_);
            auto started_route = MediaRoute::start(scope);
            started.set_value(started_route ? (*started_route)->base_url() : "failed: " + started_route.error().message());
            // When the start fails the route is null, but the loop still runs so the destructor's
            // stop and join work the same way.
            std::unique_ptr<MediaRoute> route = started_route ? std::move(*started_route) : nullptr;
            while (!stop_) g_main_context_iteration(context_, TRUE);
            // The route is destroyed on its own thread while its context is still the default, and
            // the pending dispatches are then drained without blocking before the context is
            // popped.
            route.reset();
            while (g_main_context_iteration(context_, FALSE)) {
            }
            g_main_context_pop_thread_default(context_);
        });
        base_ = base.get();
    }
    // Order matters: stop_ is set first, the wakeup ends a blocking iteration so the loop sees it,
    // and the context is unreferenced only after join, since the thread uses it until then.
    ~RouteThread() {
        stop_ = true;
        g_main_context_wakeup(context_);
        thread_.join();
        g_main_context_unref(context_);
    }
    RouteThread(const RouteThread&) = delete;
    RouteThread& operator=(const RouteThread&) = delete;

    const std::string& base() const { return base_; }
    int port() const { return std::stoi(base_.substr(std::string_view("http://127.0.0.1:").size())); }
    std::string host() const { return fmt::format("127.0.0.1:{}", port()); }
    // "/<token>/file?path=<file, percent-encoded>", or under another token.
    std::string target(const fs::path& file, std::optional<std::string_view> token = std::nullopt) const {
        // With no reserved characters allowed, GLib percent-encodes '/' and '+' as well, so
        // "a+b.wav" arrives as "a%2Bb.wav" and cannot be read as a space.
        gchar* escaped = g_uri_escape_string(file.c_str(), nullptr, FALSE);
        // The token is whatever follows the last '/' of the base URL.
        const std::string own_token = base_.substr(base_.rfind('/') + 1);
        std::string target = fmt::format("/{}/file?path={}", token.value_or(own_token), escaped);
        g_free(escaped);
        return target;
    }

private:
    // Declared before thread_, so the context exists before the constructor body starts the thread
    // that pushes it.
    GMainContext* context_ = g_main_context_new();
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::string base_;
};

// A plain socket to the route; `receive_buffer` makes a slow reader's
// window small. Reads give up after a minute rather than hang the suite.
class Client {
public:
    // The receive buffer is set before connect so the small window is in force from the handshake;
    // SO_RCVTIMEO makes a stalled recv fail after 60 s instead of blocking the suite.
    explicit Client(int port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        const timeval minute{60, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &minute, sizeof minute);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool send_text(std::string_view text) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; a
        // partial send also counts as failure.
        return connected_ && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Up to `most` bytes; empty at the end of the stream or on an error
    // (`error` then holds errno, 0 for a clean end).
    std::string receive(std::size_t most = 64 * 1024) {
        std::string buffer(most, '\0');
        ssize_t n = -1;
        // Only EINTR is retried; a timeout or reset ends the read with that errno in `error`.
        do n = ::recv(fd_, buffer.data(), most, 0);
        while (n < 0 && errno == EINTR);
        error = n < 0 ? errno : 0;
        buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buffer;
    }
    int error = 0;

private:
    int fd_;
    bool connected_ = false;
};

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // what came after the headers
    std::string header(const std::string& lower_name) const {
        auto found = headers.find(lower_name);
        return found == headers.end() ? std::string() : found->second;
    }
    // The leading "0" makes a missing header read as 0 instead of throwing: "" becomes "0", "20"
    // becomes "020", that is 20.
    std::uint64_t content_length() const { return std::stoull("0" + header("content-length")); }
};

// Reads the status line and headers, leaving what follows them in `body`.
Reply read_head(Client& client) {
    std::string data;
    std::size_t end = std::string::npos;
    // Reads until the blank line that ends the head; if the stream ends first, a default Reply
    // with status 0 is returned.
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        const std::string more = client.receive();
        if (more.empty()) return {};
        data += more;
    }
    Reply reply;
    std::string_view head = std::string_view(data).substr(0, end);
    // The code sits at offset 9 of a status line such as "HTTP/1.1 206 Partial Content".
    reply.status = std::stoi(std::string(head.substr(9, 3)));
    // Starts at the first CRLF, so the status line is skipped; the last header has no CRLF after
    // it (the head was cut before "\r\n\r\n"), so npos takes the rest. A repeated header name
    // keeps its last value.
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;) {
        const std::size_t next = head.find("\r\n", at + 2);
        const std::string_view line = head.substr(at + 2, next == std::string_view::npos ? next : next - at - 2);
        const std::size_t colon = line.find(':');
        reply.headers[ascii_lower(line.substr(0, colon))] = std::string(trim(line.substr(colon + 1)));
        at = next;
    }
    // Body bytes that arrived in the same reads as the head are kept as the start of the body.
    reply.body = data.substr(end + 4);
    return reply;
}

// Reads on until the body holds the declared Content-Length (or the stream ends).
void read_declared_body(Client& client, Reply& reply) {
    // Asks only for the bytes still missing, so on a kept-alive connection it never consumes the
    // head of the next answer.
    for (std::string more; reply.body.size() < reply.content_length() &&
                           !(more = client.receive(reply.content_length() - reply.body.size())).empty();)
        reply.body += more;
}

// One whole exchange on a connection the route closes after its answer.
Reply exchange(const RouteThread& route, std::string_view method, const std::string& target,
               std::string_view extra_headers = "", std::optional<std::string> host = std::nullopt) {
    // Sends Connection: close and reads until the route closes; `host` replaces the Host header so
    // a foreign one can be tried.
    Client client(route.port());
    client.send_text(fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n{}Connection: close\r\n\r\n", method, target,
                                 host.value_or(route.host()), extra_headers));
    Reply reply = read_head(client);
    for (std::string more; !(more = client.receive()).empty();) reply.body += more;
    return reply;
}

// A pattern that no shifted copy of itself matches, so a misplaced span shows.
std::string patterned_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    // Each byte depends on its index, and the i / 251 term moves the pattern along every 251
    // bytes, so the sequence does not repeat with the 256-byte period of the low byte alone.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
    return bytes;
}

class MediaRouteTest : public ::testing::Test {
protected:
    // Only the tts_output folder is allowed; files elsewhere under the temporary folder are
    // outside the scope.
    MediaRouteTest() {
        fs::create_directories(served_);
        scope_->allow_tree(served_);
    }
    TempDir tmp_;
    fs::path served_ = tmp_ / "tts_output";
    std::shared_ptr<MediaScope> scope_ = std::make_shared<MediaScope>();
};

TEST_F(MediaRouteTest, AnswersWholeFilesRangesAndHeadFromTheScopeOnly) {
    // The '+' in the name checks that the encoded path is decoded to the same file.
    const fs::path small = served_ / "a+b.wav";
    write_file(small, "RIFF0123456789abcdef");
    // several chunks and an odd tail
    const std::string big_bytes = patterned_bytes(3 * 64 * 1024 + 123);
    const fs::path big = served_ / "big.wav";
    write_file(big, big_bytes);
    write_file(tmp_ / "outside.wav", "RIFF");
    // The link lies inside the allowed folder but points out of it; the expected 403 shows that
    // the scope judges where the link leads.
    fs::create_symlink(tmp_ / "outside.wav", served_ / "link.wav");
    RouteThread route(scope_);
    ASSERT_TRUE(route.base().starts_with("http://127.0.0.1:")) << route.base();

    struct Case {
        const char* what;
        std::string method;
        std::string target;
        std::string headers;
        int status;
        std::string body;
        std::string content_range;  // "" when none is expected
    };
    const std::string big_target = route.target(big);
    // A range that does not parse falls back to the whole file with 200, HEAD answers 200 even
    // when asked for a range, and a well-formed but foreign token is 404 rather than 403. The
    // range across chunks covers 65530 to 131080 inclusive (65551 bytes), crossing the offsets
    // 65536 and 131072.
    const Case cases[] = {
        {"whole file", "GET", route.target(small), "", 200, "RIFF0123456789abcdef", ""},
        {"one range", "GET", route.target(small), "Range: bytes=4-7\r\n", 206, "0123", "bytes 4-7/20"},
        {"a suffix", "GET", route.target(small), "Range: bytes=-3\r\n", 206, "def", "bytes 17-19/20"},
        {"an end past the file", "GET", route.target(small), "Range: bytes=15-99\r\n", 206, "bcdef", "bytes 15-19/20"},
        {"a start past the end", "GET", route.target(small), "Range: bytes=30-\r\n", 416, "", "bytes */20"},
        {"a Range that does not parse", "GET", route.target(small), "Range: bytes=x\r\n", 200, "RIFF0123456789abcdef", ""},
        {"HEAD", "HEAD", route.target(small), "", 200, "", ""},
        {"HEAD ignores Range", "HEAD", route.target(small), "Range: bytes=4-7\r\n", 200, "", ""},
        {"a large file whole", "GET", big_target, "", 200, big_bytes, ""},
        {"a range across chunks", "GET", big_target, "Range: bytes=65530-131080\r\n", 206,
         big_bytes.substr(65530, 131080 - 65530 + 1), fmt::format("bytes 65530-131080/{}", big_bytes.size())},
        {"a link out of the scope", "GET", route.target(served_ / "link.wav"), "", 403, "", ""},
        {"outside the scope", "GET", route.target(tmp_ / "outside.wav"), "", 403, "", ""},
        {"missing", "GET", route.target(served_ / "none.wav"), "", 404, "", ""},
        {"another token", "GET", route.target(small, "0123456789abcdef0123456789abcdef"), "", 404, "", ""},
        {"POST", "POST", route.target(small), "Content-Length: 0\r\n", 405, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply reply = exchange(route, c.method, c.target, c.headers);
        EXPECT_EQ(reply.status, c.status);
        // Compared with == inside EXPECT_TRUE so a mismatch prints sizes instead of dumping large
        // bodies.
        EXPECT_TRUE(reply.body == c.body) << reply.body.size() << " bytes, " << c.body.size() << " expected";
        EXPECT_EQ(reply.header("content-range"), c.content_range);
        if (c.status == 200 || c.status == 206) {
            EXPECT_EQ(reply.header("content-type"), "audio/wav");
            // Every HEAD case asks for the 20-byte file: the length of the whole file is declared
            // while no body follows.
            EXPECT_EQ(reply.content_length(), c.method == "HEAD" ? 20u : c.body.size());
            EXPECT_EQ(reply.header("access-control-allow-origin"), "tavro://app");
        }
    }

    // Another Host (a rebound name) is refused.
    EXPECT_EQ(exchange(route, "GET", route.target(small), "", "localhost:1").status, 403);

    // Several ranges: one multipart body under the boundary its type names.
    const Reply multi = exchange(route, "GET", route.target(small), "Range: bytes=0-1,4-5\r\n");
    EXPECT_EQ(multi.status, 206);
    const std::string type = multi.header("content-type");
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    // The route picks the boundary, so it is read back from the type and put into the expected
    // body.
    const std::string boundary = type.substr(type.find('=') + 1);
    EXPECT_EQ(multi.body, fmt::format("--{0}\r\nContent-Type: audio/wav\r\nContent-Range: bytes 0-1/20\r\n\r\nRI"
                                      "\r\n--{0}\r\nContent-Type: audio/wav\r\nContent-Range: bytes 4-5/20\r\n\r\n01"
                                      "\r\n--{0}--\r\n",
                                      boundary));
    EXPECT_EQ(multi.content_length(), multi.body.size());

    // A streamed answer ends where it says, and the connection serves the next request.
    Client kept(route.port());
    // No Connection: close, so the route must end this answer at its declared length and keep the
    // socket open for the second request.
    ASSERT_TRUE(kept.send_text(fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n\r\n", big_target, route.host())));
    Reply first = read_head(kept);
    read_declared_body(kept, first);
    EXPECT_TRUE(first.body == big_bytes);
    ASSERT_TRUE(kept.send_text(fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nRange: bytes=0-3\r\n\r\n",
                                           route.target(small), route.host())));
    Reply second = read_head(kept);
    read_declared_body(kept, second);
    EXPECT_EQ(second.status, 206);
    EXPECT_EQ(second.body, "RIFF");
}

TEST_F(MediaRouteTest, AFileCutShortUnderASlowReaderEndsThatAnswerOnly) {
    const fs::path file = served_ / "merged.wav";
    // 64 MiB is far more than the socket buffers can hold, so the answer to the slow client is
    // still being written when the file is cut.
    write_file(file, patterned_bytes(64 * 1024 * 1024));
    RouteThread route(scope_);

    // A client that stops reading after its first bytes, and one that leaves.
    Client slow(route.port(), 4096);
    // With "bytes=1-" the answer is 206 with a declared length of 64 MiB − 1, which the client can
    // compare against what actually arrives.
    ASSERT_TRUE(slow.send_text(fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nRange: bytes=1-\r\nConnection: close\r\n\r\n",
                                           route.target(file), route.host())));
    Reply reply = read_head(slow);
    ASSERT_EQ(reply.status, 206);
    ASSERT_EQ(reply.content_length(), 64u * 1024 * 1024 - 1);
    {
        // This client reads only the head and closes mid-body; the route must drop that answer
        // without affecting the others.
        Client leaving(route.port());
        leaving.send_text(fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n\r\n", route.target(file), route.host()));
        ASSERT_EQ(read_head(leaving).status, 200);
    }

    // Another program cuts the file in place; the slow client then reads on.
    ASSERT_EQ(::truncate(file.c_str(), 4096), 0);
    std::uint64_t received = reply.body.size();
    for (std::string more; !(more = slow.receive()).empty();) received += more.size();
    // Both a clean close and a reset are accepted; either way fewer bytes than declared arrive, so
    // the client can tell the answer was cut short.
    EXPECT_TRUE(slow.error == 0 || slow.error == ECONNRESET) << os_error_text(slow.error);
    EXPECT_LT(received, reply.content_length()) << "the answer must not look complete";

    // The route still answers, now with the file as it is.
    const Reply after = exchange(route, "GET", route.target(file));
    EXPECT_EQ(after.status, 200);
    // truncate keeps the start of the file, so the new answer is the first 4096 bytes of the same
    // pattern.
    EXPECT_EQ(after.body, patterned_bytes(64 * 1024 * 1024).substr(0, 4096));
}

}  // namespace
}  // namespace tavro
