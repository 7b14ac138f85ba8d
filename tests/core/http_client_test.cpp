// The HTTP client over real loopback HTTP: request shapes, failure classes,
// redirects, proxies and downloads.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/http_client.hpp"
#include "support/fake_service.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeService;

// Sets (or unsets, for nullptr) an environment variable for one scope.
class EnvVar {
public:
    // Saves any current value before changing it so the destructor can restore it; a null value
    // unsets the variable instead.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the caller's pointer is kept, so the name must outlive this object; the string literals
    // used here do.
    const char* name_;
    std::optional<std::string> old_;
};

// The profile holds the time limit and whether system proxy settings are honoured; the defaults
// are 10 seconds and no system proxy.
HttpClient client(std::chrono::milliseconds timeout = 10s, bool system_proxy = false) {
    return HttpClient(HttpProfile{timeout, system_proxy});
}

TEST(HttpClient, MultipartPartsKeepOrderNamesAndOnlyTheTypesTheCallerSet) {
    FakeService fake;
    const test::TempDir dir;
    const auto on_disk = dir.path() / "c.png";
    test::write_file(on_disk, "png on disk");
    fake.reply("POST", "/up", FakeReply::json(200, "{}"));
    // Over a megabyte: the size at which libcurl would ask for 100-continue.
    const std::string audio = std::string("RIFF\0\x01", 6) + std::string(1100000, 'a');
    HttpRequest request{HttpMethod::post, fake.url("/up"),
                        {HttpPart::text("voice_id", "v 1"), HttpPart::text("x_vector_only_mode", "false"),
                         HttpPart::file("ref_audio", "ref.wav", audio),
                         HttpPart::file("image", "a.png", "png", "image/png"),
                         HttpPart::file("file", "b.png", "png"),
                         HttpPart::file_on_disk("disk", "c.png", on_disk)}};
    ASSERT_TRUE(client().send(request));

    const auto recorded = fake.requests().at(0);
    ASSERT_EQ(recorded.parts.size(), 6u);
    const auto& parts = recorded.parts;
    EXPECT_EQ(recorded.part_names(),
              (std::vector<std::string>{"voice_id", "x_vector_only_mode", "ref_audio", "image", "file", "disk"}));
    EXPECT_EQ(parts[0].data, "v 1");
    EXPECT_FALSE(parts[0].file_name);
    EXPECT_FALSE(parts[0].content_type);
    EXPECT_EQ(parts[2].file_name, "ref.wav");
    EXPECT_EQ(parts[2].data, audio);
    EXPECT_FALSE(parts[2].content_type);
    EXPECT_EQ(parts[3].content_type, "image/png");
    // libcurl guesses a type from known extensions; the caller set none here.
    EXPECT_FALSE(parts[4].content_type);
    // a file streamed from disk likewise (libcurl gives file parts one always)
    EXPECT_EQ(parts[5].file_name, "c.png");
    EXPECT_EQ(parts[5].data, "png on disk");
    EXPECT_FALSE(parts[5].content_type);
    // Despite the megabyte body, the client sends no Expect header, so there is no 100-continue
    // exchange.
    EXPECT_EQ(recorded.headers.count("Expect"), 0u);
}

TEST(HttpClient, DeleteKeepsThePercentEncodedTarget) {
    FakeService fake;
    fake.reply("DELETE", "/voices/.*", FakeReply::json(204, ""));
    // %2F and %20 must reach the server as written, not decoded into a slash and a blank.
    auto response = client().send({HttpMethod::del, fake.url("/voices/a%2Fb%20c"), {}});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 204);
    EXPECT_EQ(fake.requests().at(0).target, "/voices/a%2Fb%20c");
}

TEST(HttpClient, FailureClassesAreKeptApart) {
    FakeService fake;
    // The status and head arrive, then the connection drops partway through the 1000-byte body.
    FakeReply dropped = FakeReply::wav(std::string(1000, 'x'));
    dropped.drop_mid_body = true;
    fake.reply("GET", "/drop", dropped);
    FakeReply slow = FakeReply::json(200, "{}");
    // 800 ms against the 500 ms limit of the quick client below, so time runs out before any
    // answer.
    slow.delay = 800ms;
    fake.reply("GET", "/slow", slow);
    // A port with nothing listening on it, so connecting fails.
    const std::string dead = "http://127.0.0.1:" + std::to_string(test::closed_port());
    FakeReply moved = FakeReply::text(302, "moved");
    moved.location = dead + "/x";
    fake.reply("GET", "/moved", moved);

    struct Case {
        std::string url;
        HttpFailure kind;
    };
    // send means no status was received at all; body means a status arrived but its body could not
    // be read whole.
    const Case cases[] = {
        {dead + "/x", HttpFailure::send},
        {fake.url("/moved"), HttpFailure::send},         // redirected to nowhere: still no answer
        {fake.url("/slow"), HttpFailure::send},           // time limit before any answer
        {fake.url("/drop"), HttpFailure::body},           // status arrived, body cut off
        {"127.0.0.1:" + std::to_string(fake.port()) + "/x", HttpFailure::send},  // no scheme
        {"file:///etc/hostname", HttpFailure::send},      // only http and https
        {"", HttpFailure::send},
    };
    const HttpClient quick = client(500ms);
    for (const auto& c : cases) {
        auto response = quick.send({HttpMethod::get, c.url, {}});
        ASSERT_FALSE(response) << c.url;
        EXPECT_EQ(response.error().kind, c.kind) << c.url << ": " << response.error().text;
    }
}

TEST(HttpClient, AnswersPastTheBodyLimitFailAsBrokenBodies) {
    FakeService fake;
    fake.reply("GET", "/big", FakeReply::json(200, "[" + std::string(4000, '1') + "]"));
    // The fourth field is the body limit in bytes; the answer is 4002 bytes, two brackets plus
    // 4000 digits.
    HttpRequest limited{HttpMethod::get, fake.url("/big"), {}, 1000};
    auto over = client().send(limited);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, HttpFailure::body);
    EXPECT_EQ(over.error().text, "error reading response body: answer larger than 1000 bytes");
    // A limit equal to the body size succeeds, so the limit itself is allowed.
    limited.body_limit = 4002;
    auto exact = client().send(limited);
    ASSERT_TRUE(exact) << exact.error().text;
    EXPECT_EQ(exact->body.size(), 4002u);
}

// Answers one request with a head declaring `declared` bytes, sends 64 KiB of
// them, then holds the connection open without sending more.
class DeclaringServer {
public:
    // Serves a single connection on its own thread: reads one chunk of the request without parsing
    // it, sends the head and 64 KiB, then returns with the connection still open.
    explicit DeclaringServer(std::uint64_t declared) {
        const test::LoopbackListener listener = test::listen_on_loopback(4, "DeclaringServer");
        fd_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this, declared] {
            conn_ = ::accept(fd_, nullptr, nullptr);
            if (conn_ < 0) return;
            char buf[4096];
            (void)::recv(conn_, buf, sizeof buf, 0);
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: " +
                                     std::to_string(declared) + "\r\n\r\n";
            (void)::send(conn_, head.data(), head.size(), MSG_NOSIGNAL);
            const std::string some(64 * 1024, '\0');
            (void)::send(conn_, some.data(), some.size(), MSG_NOSIGNAL);
        });
    }
    // Shutting the listening socket down first lets an accept that never got a client return, so
    // the join does not wait forever; the accepted connection is closed only after the thread has
    // ended.
    ~DeclaringServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        if (conn_ >= 0) ::close(conn_);
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tts"; }

private:
    int fd_ = -1;
    int conn_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpClient, ADeclaredLengthPastTheBodyLimitFailsBeforeTheBodyIsRead) {
    // 2 << 30 declares 2 GiB, far past the 512 MiB limit below.
    DeclaringServer server(std::uint64_t{2} << 30);
    // only 64 KiB ever arrive: a client that waited for the limit would run into its time limit
    auto response = client(30s).send({HttpMethod::get, server.url(), {}, std::size_t{512} << 20});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpFailure::body);
    // (a client that ran into its time limit would fail with a timeout instead)
    EXPECT_EQ(response.error().text, "error reading response body: answer larger than 536870912 bytes");
}

// A delete's outcome is its status: the transfer ends with a 2xx head, so
// neither a huge declared body nor one that never comes matters.
TEST(HttpClient, AnUnwantedSuccessBodyIsNeverRead) {
    DeclaringServer server(std::uint64_t{2} << 30);
    HttpRequest request{HttpMethod::del, server.url(), {}};
    // Turns off reading the body of a successful answer, so the transfer ends once the head is in.
    request.read_success_body = false;
    auto response = client(30s).send(request);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 200);
    // No body bytes are kept, even though 64 KiB were sent.
    EXPECT_TRUE(response->body.empty());
}

TEST(HttpClient, AnAbandonFlagEndsARequestTheServiceNeverAnswers) {
    test::SilentServer silent;
    // Shared between the test thread and the client; once it is true, a request in flight ends and
    // any later one is given up.
    auto abandon = std::make_shared<std::atomic<bool>>(false);
    // the time limit is far away: only the flag can end these requests
    const HttpClient patient(HttpProfile{600s, false}, abandon);
    // Waits until the silent server has a caller, so the flag is set only while the request is in
    // progress.
    std::thread stopper([abandon, &silent] {
        EXPECT_TRUE(silent.wait_for_caller());
        abandon->store(true);
    });
    auto response = patient.send({HttpMethod::post, silent.url("/tts"), {HttpPart::text("text", "你好")}});
    stopper.join();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpFailure::send);
    EXPECT_EQ(response.error().text, kRequestAbandonedText);
    // set before the request: given up at once
    auto download = patient.download_to_file(silent.url("/pkg"), test::TempDir().path() / "pkg", {});
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error().text, kRequestAbandonedText);
}

TEST(HttpClient, PaddedUrlIsSentAndRedirectsAreFollowed) {
    FakeService fake;
    // An immediately invoked lambda, because location has to be set on the reply after the factory
    // call.
    fake.reply("GET", "/old", [&] {
        FakeReply r = FakeReply::text(302, "moved");
        r.location = "/new";
        return r;
    }());
    fake.reply("GET", "/new", FakeReply::text(200, "here"));
    // The blanks, tab and newline around the URL are trimmed, and the relative location /new is
    // resolved against the fake's address.
    auto response = client().send({HttpMethod::get, " \t" + fake.url("/old") + "\n ", {}});
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "here");
}

TEST(HttpClient, ProxyVariablesApplyOnlyToClientsThatKeepSystemProxies) {
    FakeService service;
    service.reply("GET", "/x", FakeReply::text(200, "direct"));
    FakeService proxy;
    proxy.reply("GET", ".*", FakeReply::text(200, "via proxy"));

    // Both spellings are cleared so that no exclusion list lets the loopback address bypass the
    // proxy in the second block.
    EnvVar no_proxy("no_proxy", nullptr);
    EnvVar no_proxy_upper("NO_PROXY", nullptr);
    {
        const std::string dead = "http://127.0.0.1:" + std::to_string(test::closed_port());
        // Both variables point at a dead port; a client without system proxies ignores them, so
        // the request still reaches the service directly.
        EnvVar http_proxy("http_proxy", dead.c_str());
        EnvVar all_proxy("ALL_PROXY", dead.c_str());
        auto direct = client().send({HttpMethod::get, service.url("/x"), {}});
        ASSERT_TRUE(direct) << direct.error().text;
        EXPECT_EQ(direct->body, "direct");
    }
    {
        // Only http_proxy is set here; ALL_PROXY from the first block was restored when that block
        // ended.
        EnvVar http_proxy("http_proxy", proxy.url().c_str());
        auto proxied = client(10s, true).send({HttpMethod::get, service.url("/x"), {}});
        ASSERT_TRUE(proxied) << proxied.error().text;
        EXPECT_EQ(proxied->body, "via proxy");
        // A proxy receives the absolute form of the target.
        EXPECT_EQ(proxy.requests().at(0).target, service.url("/x"));
    }
}

TEST(HttpClient, AsksForNoCompressionAndRefusesCodedAnswers) {
    FakeService fake;
    const test::TempDir dir;
    // Each coding must be refused both by send and by send_to_file.
    for (const char* coding : {"deflate", "gzip", "br"}) {
        FakeReply coded = FakeReply::wav(test::tiny_wav(100));
        coded.content_encoding = coding;
        fake.reply("GET", "/coded", coded);
        auto sent = client().send(HttpRequest{HttpMethod::get, fake.url("/coded"), {}});
        ASSERT_FALSE(sent) << coding;
        EXPECT_EQ(sent.error().kind, HttpFailure::body);
        EXPECT_NE(sent.error().text.find(std::string("Content-Encoding ") + coding), std::string::npos)
            << sent.error().text;
        // The last argument is the size cap in bytes, 1 MiB; the refused answer must not create
        // the file.
        auto streamed = client().send_to_file(HttpRequest{HttpMethod::get, fake.url("/coded"), {}}, dir / "a.wav",
                                              1 << 20);
        ASSERT_FALSE(streamed) << coding;
        EXPECT_EQ(streamed.error().kind, HttpFailure::body);
        EXPECT_FALSE(std::filesystem::exists(dir / "a.wav")) << "no body byte is written";
    }
    FakeReply plain = FakeReply::wav(test::tiny_wav(100));
    plain.content_encoding = "identity";
    fake.reply("GET", "/plain", plain);
    EXPECT_TRUE(client().send(HttpRequest{HttpMethod::get, fake.url("/plain"), {}}));
    // Every recorded request, coded or plain, went without an Accept-Encoding header.
    for (const auto& request : fake.requests()) EXPECT_EQ(request.headers.count("Accept-Encoding"), 0u);
}

TEST(HttpClient, SendToFileStreamsAnswersOfAnySizeUpToItsCap) {
    FakeService fake;
    const test::TempDir dir;
    // A WAV reply whose body is generated bytes; declared decides whether a Content-Length is sent
    // up front.
    const auto stream = [](std::uint64_t bytes, bool declared) {
        FakeReply reply = FakeReply::wav("");
        reply.stream = FakeReply::Stream{bytes, declared};
        return reply;
    };
    // 8 MiB: /fits sends exactly the cap and passes, /declared announces one byte more, and
    // /endless never stops.
    const std::uint64_t cap = 8 << 20;
    fake.reply("POST", "/fits", stream(cap, false));
    fake.reply("POST", "/declared", stream(cap + 1, true));
    fake.reply("POST", "/endless", stream(FakeReply::kEndless, false));
    // One session serves all three requests, each writing to the same output path.
    HttpSession session(client());
    const auto post = [&](const char* path) {
        return session.send_to_file(HttpRequest{HttpMethod::post, fake.url(path), {HttpPart::text("a", "b")}},
                                    dir / "out", cap);
    };
    ASSERT_TRUE(post("/fits"));
    EXPECT_EQ(std::filesystem::file_size(dir / "out"), cap);
    for (const char* path : {"/declared", "/endless"}) {
        auto over = post(path);
        ASSERT_FALSE(over) << path;
        EXPECT_EQ(over.error().kind, HttpFailure::body);
        // over_limit marks these apart from other broken bodies.
        EXPECT_TRUE(over.error().over_limit) << path;
    }
}

TEST(HttpClient, DownloadStreamsSuccessToTheFileAndKeepsErrorBodiesOut) {
    FakeService fake;
    const std::string payload(300000, 'z');
    fake.reply("GET", "/pkg", FakeReply::wav(payload));
    fake.reply("GET", "/missing", FakeReply::text(404, "nope"));
    test::TempDir dir;
    const auto target = dir / "pkg.7z";

    // The callback gets the bytes received so far and the total; its last call must report the
    // full 300000 for both.
    std::uint64_t last_received = 0, last_total = 0;
    auto ok = client().download_to_file(fake.url("/pkg"), target, [&](std::uint64_t received, std::uint64_t total) {
        last_received = received;
        last_total = total;
    });
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(ok->status, 200);
    // A successful body goes only to the file, never into the response.
    EXPECT_TRUE(ok->body.empty());
    EXPECT_EQ(test::read_file(target), payload);
    EXPECT_EQ(last_received, payload.size());
    EXPECT_EQ(last_total, payload.size());

    // An empty callback: no progress reports are wanted.
    auto missing = client().download_to_file(fake.url("/missing"), dir / "other", {});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "nope");
    // An error status keeps its body in the response and creates no file.
    EXPECT_FALSE(std::filesystem::exists(dir / "other"));

    // A folder where the file should go is the sink's failure, not the server's.
    std::filesystem::create_directory(dir / "taken");
    auto blocked = client().download_to_file(fake.url("/pkg"), dir / "taken", {});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, HttpFailure::sink);
}

}  // namespace
}  // namespace tavro
