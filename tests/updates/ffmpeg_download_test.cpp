/*
 * Tests the ffmpeg package download end to end against an in-process PackageServer. The manifest
 * may replace the package address, and the package and its detached .minisig signature are
 * fetched. The signature's key and trusted comment must pass before anything is unpacked, and the
 * program lands in exe_dir/ffmpeg/bin. The fixture wires an AppHandle to a local RecordingSink,
 * shared update services, a two-thread executor, and settings that point at the server with a test
 * signer's public key. Blocking tests call download_ffmpeg_package, and asynchronous ones call
 * start_ffmpeg_download and wait on the sink's finished events.
 */
#include "updates/ffmpeg_download.hpp"

#include <sys/stat.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/ffmpeg_lookup.hpp"
#include "updates/ffmpeg_test_kit.hpp"
#include "support/package_server.hpp"
#include "support/log_capture.hpp"
#include "core/logging.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LogCapture;
using test::PackEntry;
using test::PackFormat;

// Unlike the support library's SentEvent, the payload stays raw text, and each event carries its
// arrival time, which is used to measure spacing between progress reports.
struct SentEvent {
    std::string name;
    std::string payload;
    std::chrono::steady_clock::time_point at;
    // Read from services->ffmpeg_download_busy at send time for every event; false when no
    // services are set.
    bool busy_when_sent = false;
};

// Records events; the finished event also records the busy flag's value.
class RecordingSink final : public EventSink {
public:
    std::shared_ptr<UpdateServices> services;  // whose busy flag the finished event records

    // notify_all wakes any finished() waiter so it rescans the events.
    void send(PageEvent event, std::string payload) noexcept override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event_name(event)), std::move(payload), std::chrono::steady_clock::now(),
                           services && services->ffmpeg_download_busy.load()});
        cv_.notify_all();
    }
    std::vector<SentEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> progress() {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.name == "ffmpeg-download-progress") out.push_back(e.payload);
        return out;
    }
    // Waits for the n-th finished event and answers its payload.
    std::optional<SentEvent> finished(std::size_t n = 1, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex_);
        std::optional<SentEvent> found;
        // On each wakeup the predicate recounts finished events from the start and copies the n-th
        // into found. On timeout found stays empty, which callers check with has_value.
        cv_.wait_for(lock, limit, [&] {
            std::size_t seen = 0;
            for (const auto& e : events_)
                if (e.name == "ffmpeg-download-finished" && ++seen == n) found = e;
            return found.has_value();
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SentEvent> events_;
};

using test::PackageServer;

// The trusted comment every signature made by the fixture carries, unless a case signs with
// another.
const std::string kComment(kFfmpegTrustedComment);
// The tests compare this content byte for byte after installation.
const std::string kProgram = "#!/bin/sh\necho component ffmpeg\n" + std::string(300000, '#');

class FfmpegDownload : public ::testing::Test {
protected:
    // The sink shares the app's UpdateServices so it can read the busy flag that the download sets
    // and clears.
    void SetUp() override {
        app_.update_services = services_;
        app_.executor = &executor_;
        sink_->services = services_;
        app_.events = sink_;
        app_.exe_dir = tmp_ / "app";
        fs::create_directories(app_.exe_dir);
        fs::create_directories(tmp_ / "tmp");
        // These URLs use the exact paths the tests serve, so serve_manifest and the default
        // package route line up with them.
        settings_.manifest_url = server_.url("/tavro_tts/updates/latest.json");
        settings_.default_package_url = server_.url("/ffmpeg/builds/ffmpeg-release-essentials.7z");
        settings_.public_key = signer_.public_key();
        // Downloads work under tmp_/tmp, which temp_is_empty checks after each case.
        settings_.temp_parent = tmp_ / "tmp";
        settings_.manifest_profile.timeout = 5s;
        settings_.package_profile.timeout = 20s;
    }

    // Serves a package built from `entries` at `path`, with its signature.
    std::string serve_package(const std::string& path, PackFormat format, const std::vector<PackEntry>& entries,
                              PackageServer::Route route = {}) {
        // The package is built into tmp_/built and read back, so the bytes served are exactly the
        // bytes that get signed.
        const fs::path file = tmp_ / "built";
        test::write_package(file, format, entries);
        return serve_file(path, test::read_file(file), route);
    }
    std::string serve_file(const std::string& path, const std::string& bytes, PackageServer::Route route = {}) {
        test::write_file(tmp_ / "signed", bytes);
        // The signature covers the bytes as written to tmp_/signed. The false argument picks the
        // non-legacy form, as the install test's format and legacy pairs show.
        const std::string sig = signer_.sign(tmp_ / "signed", false, kComment);
        route.body = bytes;
        // The route keeps its status and chunking and only its body is replaced; the signature is
        // always a plain 200 at path + ".minisig".
        server_.set(path, route);
        server_.set(path + ".minisig", PackageServer::Route::reply(200, sig));
        return sig;
    }
    void serve_manifest(const std::string& json) { server_.set("/tavro_tts/updates/latest.json", PackageServer::Route::reply(200, json)); }

    fs::path target() const { return app_.exe_dir / "ffmpeg" / "bin"; }
    bool temp_is_empty() const { return fs::is_empty(tmp_ / "tmp"); }
    // Collapses a result into one string so EXPECT_EQ compares successes and error messages alike.
    static std::string error_of(const Result<fs::path>& r) { return r ? "<success>" : r.error().message(); }

    // Declared first, so it is destroyed last and still captures log lines from the other members'
    // teardown.
    LogCapture log_;
    test::TempDir tmp_;
    test::TestSigner signer_;
    PackageServer server_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<UpdateServices> services_ = std::make_shared<UpdateServices>();
    // Declared after server_ and sink_, so its workers are destroyed before the server and sink
    // they use.
    CommandExecutor executor_{2};
    AppHandle app_;
    FfmpegDownloadSettings settings_;
};

// download_url stays empty without update services and with an empty public key; only a source
// with a key yields the default package URL.
TEST(FfmpegStatus, TheStatusNamesAnAddressOnlyWhenPackagesCanBeVerified) {
    AppHandle app;
    EXPECT_EQ(ffmpeg_status(app).download_url, "") << "no update services, no source";
    app.update_services = std::make_shared<UpdateServices>();
    app.update_services->source.set(UpdateSource{"https://updates.example/latest.json", ""});
    EXPECT_EQ(ffmpeg_status(app).download_url, "");
    app.update_services->source.set(UpdateSource{"https://updates.example/latest.json", "RWQkey"});
    EXPECT_EQ(ffmpeg_status(app).download_url, default_ffmpeg_package_url());
    EXPECT_EQ(ffmpeg_status(app).installed, check_ffmpeg().installed);
}

// Each case sets the manifest answer, clears any installed copy and runs one download, then
// compares the package paths requested since `before`. Only a valid https manifest URL that
// carries a signature replaces the default address.
TEST_F(FfmpegDownload, ManifestFormsChooseTheAddress) {
    const std::string default_path = "/ffmpeg/builds/ffmpeg-release-essentials.7z";
    serve_package(default_path, PackFormat::SevenZip, {{"b/ffmpeg", kProgram}});
    const std::string manifest_pkg = server_.url("/mirror/ffmpeg.zip");
    const std::string manifest_sig =
        serve_package("/mirror/ffmpeg.zip", PackFormat::ZipDeflated, {{"b/ffmpeg", kProgram}});
    // json(s).dump() gives a quoted, escaped JSON string for splicing into raw manifest text.
    auto quoted = [](const std::string& s) { return nlohmann::json(s).dump(); };

    struct Case {
        std::string name;
        std::optional<std::string> manifest;  // nullopt: the manifest answers 500
        std::string expected_package;         // path requested for the package
        std::string error;                    // empty: success
    };
    // Manifests with an odd scheme case, a leading blank, wrong types, non-JSON text, trailing
    // bytes or a byte order mark all fall back to the default path. A manifest URL without a
    // signature, or with plain http to another host, fails before any package request.
    const std::vector<Case> cases = {
        {"manifest unreachable", std::nullopt, default_path, ""},
        {"manifest address with signature",
         R"({"version":"9","ffmpeg":{"url":)" + quoted(manifest_pkg) + R"(,"signature":)" + quoted(manifest_sig) + "}}",
         "/mirror/ffmpeg.zip", ""},
        {"scheme in capitals", R"({"ffmpeg":{"url":"HTTPS://example.invalid/x.zip"}})", default_path, ""},
        {"leading blank", R"({"ffmpeg":{"url":" )" + manifest_pkg + R"("}})", default_path, ""},
        {"url a number", R"({"ffmpeg":{"url":5}})", default_path, ""},
        {"ffmpeg a text", R"({"ffmpeg":")" + manifest_pkg + R"("})", default_path, ""},
        {"not JSON", "ffmpeg: yes", default_path, ""},
        {"trailing garbage", R"({"ffmpeg":{"url":)" + quoted(manifest_pkg) + "}} x", default_path, ""},
        {"byte order mark", "\xEF\xBB\xBF" R"({"ffmpeg":{"url":)" + quoted(manifest_pkg) + "}}", default_path, ""},
        // refused before the package is fetched
        {"manifest address without signature", R"({"ffmpeg":{"url":)" + quoted(manifest_pkg) + "}}", "",
         "组件包签名校验失败"},
        // plain http only on this machine, as for program updates
        {"exactly http://", R"({"ffmpeg":{"url":"http://"}})", "", "组件地址不是 https 地址：http://"},
        {"http elsewhere", R"({"ffmpeg":{"url":"http://example.invalid/x.zip","signature":)" + quoted(manifest_sig) + "}}",
         "", "组件地址不是 https 地址：http://example.invalid/x.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.manifest) serve_manifest(*c.manifest);
        else server_.set("/tavro_tts/updates/latest.json", PackageServer::Route::reply(500, "down"));
        // Cleared so a success in this case cannot come from an earlier case's install.
        fs::remove_all(app_.exe_dir / "ffmpeg");
        // Only requests made after this count belong to the current case.
        const auto before = server_.requested().size();

        const auto result = download_ffmpeg_package(app_, settings_);
        EXPECT_EQ(error_of(result), c.error.empty() ? "<success>" : c.error);
        const auto requested = server_.requested();
        std::vector<std::string> packages;  // every request but the manifest's and signatures
        for (auto it = requested.begin() + static_cast<long>(before); it != requested.end(); ++it)
            if (*it != "/tavro_tts/updates/latest.json" && !it->ends_with(".minisig")) packages.push_back(*it);
        EXPECT_EQ(packages, c.expected_package.empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{c.expected_package});
        EXPECT_TRUE(temp_is_empty());
    }
    // The download log line names each package address that was actually used, the default and the
    // mirror.
    EXPECT_TRUE(log_.logged("下载 ffmpeg 组件：" + settings_.default_package_url));
    EXPECT_TRUE(log_.logged("下载 ffmpeg 组件：" + manifest_pkg));
}

// Each form is installed from the default address under an empty manifest; the pair's bool picks
// the legacy signature form, used here only with ZipStored.
TEST_F(FfmpegDownload, InstallsSignedPackagesAndReportsThem) {
    const std::vector<std::pair<PackFormat, bool>> forms = {
        {PackFormat::SevenZip, false}, {PackFormat::ZipStored, true}, {PackFormat::TarXz, false}};
    for (const auto& [format, legacy_signature] : forms) {
        fs::remove_all(app_.exe_dir / "ffmpeg");
        serve_manifest("{}");
        const fs::path file = tmp_ / "built";
        // The entries sit under pkg/bin and pkg/lib, yet both land flat in ffmpeg/bin, as the
        // checks below show.
        test::write_package(file, format, {{"pkg/bin/ffmpeg", kProgram}, {"pkg/lib/libavutil.so.58", "lib"}});
        const std::string bytes = test::read_file(file);
        server_.set("/ffmpeg/builds/ffmpeg-release-essentials.7z", PackageServer::Route::reply(200, bytes));
        server_.set("/ffmpeg/builds/ffmpeg-release-essentials.7z.minisig", PackageServer::Route::reply(200, signer_.sign(file, legacy_signature, kComment)));

        const auto result = download_ffmpeg_package(app_, settings_);
        ASSERT_TRUE(result.has_value()) << result.error().chain();
        EXPECT_EQ(*result, target() / "ffmpeg");
        EXPECT_EQ(test::read_file(target() / "ffmpeg"), kProgram);
        EXPECT_EQ(test::read_file(target() / "libavutil.so.58"), "lib");
        struct stat info {};
        ASSERT_EQ(::stat(result->c_str(), &info), 0);
        // The installed program must have exactly mode 0755, with no special bits.
        EXPECT_EQ(info.st_mode & 07777, 0755u);
        // Given only exe_dir, find_ffmpeg_from finds the newly installed copy.
        EXPECT_EQ(find_ffmpeg_from(app_.exe_dir, std::nullopt, std::nullopt), target() / "ffmpeg");
        EXPECT_TRUE(temp_is_empty());
        // the final progress event carries the whole size and the announced total
        const auto progress = sink_->progress();
        ASSERT_FALSE(progress.empty());
        const std::string size = std::to_string(bytes.size());
        // With Content-Length known, downloaded and total are both the byte count, e.g.
        // {"downloaded":1234,"total":1234}.
        EXPECT_EQ(progress.back(), R"({"downloaded":)" + size + R"(,"total":)" + size + "}");
    }
}

// Every case must fail with the same signature error and leave neither exe_dir/ffmpeg nor any
// temporary file.
TEST_F(FfmpegDownload, RefusedPackagesAreNeverUnpacked) {
    serve_manifest("{}");
    const std::string path = "/ffmpeg/builds/ffmpeg-release-essentials.7z";
    const fs::path file = tmp_ / "built";
    test::write_package(file, PackFormat::ZipDeflated, {{"bin/ffmpeg", kProgram}});
    const std::string good = test::read_file(file);
    const std::string good_sig = signer_.sign(file, false, kComment);
    std::string tampered = good;
    // Flipping bit 0x20 of the middle byte changes the content without changing its length.
    tampered[tampered.size() / 2] ^= 0x20;
    test::TestSigner stranger;
    const std::string stranger_sig = stranger.sign(file, false, kComment);
    std::string bad_comment = good_sig;
    // Overwrites the first five characters of the trusted comment inside an otherwise valid
    // signature file.
    bad_comment.replace(bad_comment.find(kComment), 5, "TAVRO");

    struct Case {
        std::string name;
        std::string package;
        std::optional<std::string> signature;  // nullopt: the .minisig answers 404
        std::string key;
    };
    const std::vector<Case> cases = {
        {"tampered package", tampered, good_sig, signer_.public_key()},
        {"signature of another key", good, stranger_sig, signer_.public_key()},
        {"changed trusted comment", good, bad_comment, signer_.public_key()},
        {"no signature published", good, std::nullopt, signer_.public_key()},
        {"no key compiled in", good, good_sig, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.set(path, PackageServer::Route::reply(200, c.package));
        if (c.signature) server_.set(path + ".minisig", PackageServer::Route::reply(200, *c.signature));
        else server_.set(path + ".minisig", PackageServer::Route::reply(404, ""));
        settings_.public_key = c.key;
        const auto result = download_ffmpeg_package(app_, settings_);
        EXPECT_EQ(error_of(result), "组件包签名校验失败");
        EXPECT_FALSE(fs::exists(app_.exe_dir / "ffmpeg"));
        EXPECT_TRUE(temp_is_empty());
    }
}

// The manifest is empty, so every block uses the default package path; the blocks share the
// fixture and run in order.
TEST_F(FfmpegDownload, TransferOutcomes) {
    serve_manifest("{}");
    const std::string path = "/ffmpeg/builds/ffmpeg-release-essentials.7z";

    {
        SCOPED_TRACE("404: the error names the address, nothing is written");
        // The signature is served first and the package route is then replaced with a 404, so the
        // failure comes from the transfer, not from verification.
        serve_file(path, "any signed bytes");
        server_.set(path, PackageServer::Route::reply(404, "<html>not found</html>"));
        EXPECT_EQ(error_of(download_ffmpeg_package(app_, settings_)), "组件下载返回错误：" + settings_.default_package_url);
        // No progress event is sent for an error status.
        EXPECT_TRUE(sink_->progress().empty());
        EXPECT_TRUE(temp_is_empty());
        EXPECT_FALSE(fs::exists(app_.exe_dir / "ffmpeg"));
    }
    {
        SCOPED_TRACE("nothing listening");
        auto closed = settings_;
        // Nothing is expected to listen on loopback port 1, so the error names the unreachable
        // URL.
        closed.default_package_url = "http://127.0.0.1:1/ffmpeg.7z";
        EXPECT_EQ(error_of(download_ffmpeg_package(app_, closed)), "无法连接组件地址：http://127.0.0.1:1/ffmpeg.7z");
    }
    {
        SCOPED_TRACE("empty body: one progress event, then the unpacker's read error");
        serve_file(path, "");
        const auto before = sink_->progress().size();
        // A signed empty file passes download and verification, and the unpacker's read error then
        // comes through unchanged.
        EXPECT_EQ(error_of(download_ffmpeg_package(app_, settings_)), "failed to fill whole buffer");
        const auto progress = sink_->progress();
        ASSERT_EQ(progress.size(), before + 1);
        // Zero bytes with a declared length of zero, so total is 0 here too.
        EXPECT_EQ(progress.back(), R"({"downloaded":0,"total":0})");
        EXPECT_TRUE(temp_is_empty());
    }
    {
        SCOPED_TRACE("package without the program");
        serve_package(path, PackFormat::SevenZip, {{"bin/ffprobe", "probe"}, {"lib/libx.so", "x"}});
        EXPECT_EQ(error_of(download_ffmpeg_package(app_, settings_)), "组件包内容异常：缺少 ffmpeg");
        // The other files are already in ffmpeg/bin when the missing program is detected, and they
        // stay there.
        EXPECT_TRUE(fs::exists(target() / "libx.so"));
        EXPECT_TRUE(temp_is_empty());
    }
    {
        SCOPED_TRACE("redirect to the package");
        serve_package("/real.zip", PackFormat::ZipDeflated, {{"bin/ffmpeg", kProgram}});
        // Both the package and its .minisig redirect, and the relative Location values are
        // followed to /real.zip and its signature.
        server_.set(path, PackageServer::Route::redirect("/real.zip"));
        server_.set(path + ".minisig", PackageServer::Route::redirect("/real.zip.minisig"));
        const auto result = download_ffmpeg_package(app_, settings_);
        EXPECT_EQ(error_of(result), "<success>");
        EXPECT_EQ(test::read_file(target() / "ffmpeg"), kProgram);
    }
}

// A chunked answer has no Content-Length, so every report has total 0. With 1.2 s between chunks,
// consecutive reports must be at least 300 ms apart and each must add bytes.
TEST_F(FfmpegDownload, SlowChunksWithoutLengthGiveSpacedEvents) {
    serve_manifest("{}");
    const fs::path file = tmp_ / "built";
    test::write_package(file, PackFormat::ZipStored, {{"bin/ffmpeg", kProgram}});
    const std::string bytes = test::read_file(file);
    PackageServer::Route slow;
    slow.chunked = true;
    slow.chunk_gap = 1200ms;  // longer than libcurl's idle progress calls, which must not report
    serve_file("/ffmpeg/builds/ffmpeg-release-essentials.7z", bytes, slow);

    const auto result = download_ffmpeg_package(app_, settings_);
    ASSERT_TRUE(result.has_value()) << result.error().chain();
    std::vector<SentEvent> progress;
    for (const auto& e : sink_->events())
        if (e.name == "ffmpeg-download-progress") progress.push_back(e);
    ASSERT_GE(progress.size(), 3u);  // at least two spaced reports and the final one
    for (const auto& e : progress) EXPECT_NE(e.payload.find(R"(,"total":0})"), std::string::npos) << e.payload;
    // Only pairs up to the second-to-last report are checked, so the final report is held to
    // neither spacing nor new bytes.
    for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
        EXPECT_GE(progress[i].at - progress[i - 1].at, 300ms);
        EXPECT_NE(progress[i].payload, progress[i - 1].payload) << "a report without new bytes";
    }
    // The final report has every byte, with total still 0.
    EXPECT_EQ(progress.back().payload, R"({"downloaded":)" + std::to_string(bytes.size()) + R"(,"total":0})");
}

// A slow chunked package keeps the first download busy long enough for a second start to be
// refused; the finished event then shows the flag already cleared.
TEST_F(FfmpegDownload, OneDownloadAtATime) {
    serve_manifest("{}");
    PackageServer::Route slow;
    slow.chunked = true;
    slow.chunk_gap = 200ms;
    serve_package("/ffmpeg/builds/ffmpeg-release-essentials.7z", PackFormat::ZipDeflated, {{"bin/ffmpeg", kProgram}},
                  slow);

    ASSERT_TRUE(start_ffmpeg_download(app_, settings_).has_value());
    EXPECT_EQ(start_ffmpeg_download(app_, settings_).error(), "组件正在下载中，请稍候");
    const auto first = sink_->finished(1);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->payload, R"({"path":")" + (target() / "ffmpeg").string() + "\"}");
    EXPECT_FALSE(first->busy_when_sent);  // cleared before the finished event

    // The flag is free again; a failing download reports its error.
    server_.set("/ffmpeg/builds/ffmpeg-release-essentials.7z", PackageServer::Route::reply(404, ""));
    // Only the package route changes to 404, and its signature is still served, so the failure
    // comes from the transfer.
    ASSERT_TRUE(start_ffmpeg_download(app_, settings_).has_value());
    // finished(2) waits for the second finished event overall; the first came from the earlier
    // download.
    const auto second = sink_->finished(2);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->payload, R"({"error":"组件下载返回错误：)" + settings_.default_package_url + "\"}");
}

// Only a 2xx answer is the package, as for program updates: a final answer
// outside 2xx (a redirect without an address, a status nobody defined) is
// refused before anything is unpacked, even when its body is a well-signed
// package.
TEST_F(FfmpegDownload, AFinalStatusOutside2xxIsNeverThePackage) {
    serve_manifest("{}");
    const std::string path = "/ffmpeg/builds/ffmpeg-release-essentials.7z";
    // All three are final statuses outside 2xx (302 here without Location), and each still carries
    // a validly signed package body.
    for (const int status : {300, 302, 399}) {
        SCOPED_TRACE(status);
        PackageServer::Route route;
        route.status = status;
        serve_package(path, PackFormat::ZipDeflated, {{"bin/ffmpeg", kProgram}}, route);
        EXPECT_EQ(error_of(download_ffmpeg_package(app_, settings_)), "组件下载返回错误：" + settings_.default_package_url);
        EXPECT_FALSE(fs::exists(app_.exe_dir / "ffmpeg"));
        EXPECT_TRUE(temp_is_empty());
    }
}

// A server that sends more than a package can be, with or without saying so
// up front, is stopped at the limit; nothing stays in the temporary folder.
TEST_F(FfmpegDownload, APackagePastTheSizeLimitIsStopped) {
    serve_manifest("{}");
    const std::string path = "/ffmpeg/builds/ffmpeg-release-essentials.7z";
    // A 256 KiB limit against a 1 MiB body: the declared route sends Content-Length and the
    // chunked one does not, yet both must stop with the size-limit error.
    settings_.max_package_bytes = 256 * 1024;
    const std::string huge(1024 * 1024, 'x');
    PackageServer::Route chunked;
    chunked.chunked = true;
    for (const auto& [name, route] : {std::pair{"declared", PackageServer::Route{}}, std::pair{"chunked", chunked}}) {
        SCOPED_TRACE(name);
        serve_file(path, huge, route);
        EXPECT_EQ(error_of(download_ffmpeg_package(app_, settings_)),
                  "组件包超过 256 KiB 上限：" + settings_.default_package_url);
        EXPECT_TRUE(temp_is_empty());
        EXPECT_FALSE(fs::exists(app_.exe_dir / "ffmpeg"));
    }
}

// A signed release package (or anything signed for another purpose) is
// refused before the package is fetched, so it never lands in ffmpeg/bin.
TEST_F(FfmpegDownload, APackageSignedForAnotherPurposeIsNeverFetched) {
    const fs::path file = tmp_ / "built";
    test::write_package(file, PackFormat::TarGz, {{"ffmpeg", kProgram}, {"extra.so", "x"}});
    // One release-style comment and one arbitrary comment: both give valid signatures by the
    // trusted key, but with the wrong trusted comment.
    for (const std::string comment : {"Tavro_TTS 0.2.0 linux-x86_64", "tavro test"}) {
        SCOPED_TRACE(comment);
        const std::string release_sig = signer_.sign(file, false, comment);
        server_.set("/releases/pkg.tar.gz", PackageServer::Route::reply(200, test::read_file(file)));
        serve_manifest(R"({"ffmpeg":{"url":)" + nlohmann::json(server_.url("/releases/pkg.tar.gz")).dump() +
                       R"(,"signature":)" + nlohmann::json(release_sig).dump() + "}}");
        const auto result = download_ffmpeg_package(app_, settings_);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "组件包签名校验失败");
        // The error chain names the offending comment.
        EXPECT_NE(result.error().chain().find(comment), std::string::npos) << result.error().chain();
        const auto requested = server_.requested();
        // The manifest's package is never requested, because the signature embedded in the
        // manifest is checked first.
        EXPECT_EQ(std::count(requested.begin(), requested.end(), "/releases/pkg.tar.gz"), 0);
        EXPECT_FALSE(fs::exists(app_.exe_dir / "ffmpeg"));
    }
}

// Cancelled from the page, or by the program's exit: the download stops, its
// temporary folder goes, and the next download may start.
TEST_F(FfmpegDownload, CancelAndExitStopTheDownloadAndRemoveItsFolder) {
    serve_manifest("{}");
    PackageServer::Route slow;
    slow.chunked = true;
    slow.chunk_gap = 2s;
    // 64 KiB goes out in four chunks 2 s apart, which keeps the download running while the test
    // cancels it.
    serve_file("/ffmpeg/builds/ffmpeg-release-essentials.7z", std::string(64 * 1024, 'x'), slow);
    // Waits up to 20 s for the download to put something in tmp_/tmp, so cancelling happens once
    // it is writing.
    const auto wait_for_bytes = [&] {
        for (const auto deadline = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < deadline && temp_is_empty();)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(temp_is_empty());
    };

    ASSERT_TRUE(start_ffmpeg_download(app_, settings_).has_value());
    wait_for_bytes();
    cancel_ffmpeg_download(app_);
    const auto first = sink_->finished(1);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->payload, R"({"error":"组件下载已取消"})");
    EXPECT_TRUE(temp_is_empty());
    // The busy flag is free once the finished event has arrived.
    EXPECT_FALSE(services_->ffmpeg_download_busy.load());

    ASSERT_TRUE(start_ffmpeg_download(app_, settings_).has_value());
    wait_for_bytes();
    // This blocks until the download ends, so the folder is already gone when it is checked, and
    // the event it sends is the second finished one.
    services_->downloads.cancel_all_and_wait(30s);  // what the program does as it exits
    EXPECT_TRUE(temp_is_empty());
    ASSERT_TRUE(sink_->finished(2).has_value());
}

TEST_F(FfmpegDownload, ThreadThatCannotStartFreesTheFlag) {
    // The pool's one worker starts; every thread after it is refused.
    auto started = std::make_shared<int>(0);
    // The first call creates the executor's single worker. Later calls throw EAGAIN, as on a
    // system out of threads, so any further thread the download asks for is refused.
    const ThreadFactory pool_only = [started](ThreadStart start) -> std::thread {
        if ((*started)++ == 0) return std::thread(std::move(start));
        throw std::system_error(EAGAIN, std::generic_category());
    };
    CommandExecutor refusing(1, pool_only);
    app_.executor = &refusing;
    const auto refused = start_ffmpeg_download(app_, settings_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("无法启动后台任务：")) << refused.error();
    // The refusal must leave the busy flag cleared and send no event.
    EXPECT_FALSE(services_->ffmpeg_download_busy.load());
    EXPECT_TRUE(sink_->events().empty());
}

}  // namespace
}  // namespace tavro
