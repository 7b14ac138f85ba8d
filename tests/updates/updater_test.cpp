/*
 * Tests the updater against a local package server. The fixture makes an installed program folder
 * with user data and a component beside it. publish builds a signed tar.gz and serves it with a
 * manifest. Tests then run check_for_update, download_update and install_update in that order.
 * They cover which manifests yield an offer, progress callbacks, refusals for signature, size and
 * cancel, package entries that escape the folder or touch kept files, and restoring files when a
 * swap fails, each refusal leaving the folder snapshot unchanged.
 */
#include "updates/updater.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "updates/ffmpeg_download.hpp"
#include "updates/ffmpeg_test_kit.hpp"
#include "support/package_server.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PackageServer;
using test::PackEntry;
using test::PackFormat;

// These paths are shared by publish and the tests, which reroute them or count the requests made
// to them.
const std::string kManifestPath = "/tavro_tts/updates/latest.json";
const std::string kPackagePath = "/releases/Tavro_TTS_0.2.0_linux-x86_64.tar.gz";

// A program folder with an installed 0.1.11 and the user's data beside it.
class Updater : public ::testing::Test {
protected:
    // tmp_ is a member built before SetUp runs, so every path here lies inside a fresh temporary
    // folder.
    void SetUp() override {
        install_ = tmp_ / "app";
        fs::create_directories(install_ / "data");
        fs::create_directories(install_ / "ffmpeg" / "bin");
        fs::create_directories(tmp_ / "tmp");
        test::write_file(install_ / "tavro_tts", "old program");
        test::write_file(install_ / "data" / "tavrotts_tasks.db", "user data");
        test::write_file(install_ / "ffmpeg" / "bin" / "ffmpeg", "component");
        // The manifest comes from the local server, so each test decides what check_for_update
        // sees by setting routes.
        settings_.manifest_url = server_.url(kManifestPath);
        settings_.public_key = signer_.public_key();
        settings_.current_version = "0.1.11";
        settings_.install_dir = install_;
        settings_.temp_parent = tmp_ / "tmp";
        // The small manifest and the larger package get separate timeouts.
        settings_.manifest_profile.timeout = 5s;
        settings_.package_profile.timeout = 20s;
    }

    // Serves a package of `entries` signed for `signed_version`, and a
    // manifest offering `version`; answers the package bytes.
    std::string publish(const std::vector<PackEntry>& entries, const std::string& version = "0.2.0",
                        std::optional<std::string> signed_version = std::nullopt, PackageServer::Route route = {}) {
        const fs::path file = tmp_ / "built.tar.gz";
        // The package is written to a fixed path so tests can read or re-sign the same bytes
        // later.
        test::write_package(file, PackFormat::TarGz, entries);
        const std::string bytes = test::read_file(file);
        const std::string signature =
            signer_.sign(file, false, release_trusted_comment(signed_version.value_or(version)));
        // Only the body is replaced, so options the caller set on the route, such as chunked
        // transfer, are kept.
        route.body = bytes;
        server_.set(kPackagePath, route);
        // The notes hold a newline and text that looks like markup, to check that they reach the
        // offer unchanged.
        serve_manifest(nlohmann::json{
            {"version", version},
            {"notes", "修复若干问题\n<b>不是标记</b>"},
            {"pub_date", "2026-12-01T08:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", server_.url(kPackagePath)}, {"signature", signature}}}}},
        }.dump());
        return bytes;
    }
    void serve_manifest(const std::string& text) { server_.set(kManifestPath, PackageServer::Route::reply(200, text)); }

    UpdateOffer offer() {
        // Both an error and the absence of an offer become exceptions, so a test stops and shows
        // the reason.
        auto checked = check_for_update(settings_);
        if (!checked) throw std::runtime_error(checked.error().message());
        if (!*checked) throw std::runtime_error("no update offered");
        // The outer layer is the check result and the inner one the optional offer.
        return **checked;
    }

    std::string read(const std::string& rel) const { return test::read_file(install_ / rel); }
    // The program folder's files and their contents.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        // Paths are made relative so snapshots compare by name. Folders map to "/", so adding or
        // removing an empty folder still changes the snapshot.
        for (const auto& e : fs::recursive_directory_iterator(install_))
            files[fs::relative(e.path(), install_).string()] = e.is_regular_file() ? test::read_file(e.path()) : "/";
        return files;
    }

    test::TempDir tmp_;
    test::TestSigner signer_;
    PackageServer server_;
    fs::path install_;
    UpdaterSettings settings_;
};

// Named the way `tar -C folder .` names them, and without the "./" too.
const std::vector<PackEntry> kRelease = {
    {"./", "", PackEntry::Folder},
    {"./tavro_tts", "new program 0.2.0"},
    {"lib/", "", PackEntry::Folder},
    {"lib/libextra.so", "library"},
    {"share/doc/NOTES.txt", "notes"},
};

TEST_F(Updater, CheckAnswers) {
    // Turns each check into a short string: "error:" with the message, "offer" with the version,
    // or "latest" when nothing is offered.
    auto offered = [&](const std::string& manifest) -> std::string {
        serve_manifest(manifest);
        auto r = check_for_update(settings_);
        if (!r) return "error: " + r.error().message();
        return *r ? "offer " + (*r)->version : "latest";
    };
    // Builds a minimal manifest with one platform entry. The cases expect an offer even with the
    // signature text "sig", since checking only reads the manifest.
    auto manifest = [&](const std::string& version, const std::string& platform = "linux-x86_64",
                        const std::string& url = "https://updates.example/p.tar.gz") {
        return nlohmann::json{{"version", version},
                              {"platforms", {{platform, {{"url", url}, {"signature", "sig"}}}}}}
            .dump();
    };
    struct Case {
        std::string name, manifest, expected;
    };
    // A pre-release of the running version counts as older, so 0.1.11-rc.1 gives latest while
    // 0.1.12-rc.1 is offered. 0.1.100 beats 0.1.11 because parts compare as numbers. Plain http is
    // allowed only for the loopback address. A leading byte order mark makes the text fail as
    // JSON.
    const std::vector<Case> cases = {
        {"newer", manifest("0.2.0"), "offer 0.2.0"},
        {"newer patch", manifest("0.1.12"), "offer 0.1.12"},
        {"same", manifest("0.1.11"), "latest"},
        {"older", manifest("0.1.9"), "latest"},
        {"pre-release of the running version", manifest("0.1.11-rc.1"), "latest"},
        {"pre-release of the next version", manifest("0.1.12-rc.1"), "offer 0.1.12-rc.1"},
        {"numbers, not text", manifest("0.1.100"), "offer 0.1.100"},
        {"no entry for this platform", manifest("0.2.0", "windows-x86_64"), "latest"},
        {"no platforms at all", R"({"version":"0.2.0"})", "latest"},
        {"local http mirror", manifest("0.2.0", "linux-x86_64", "http://127.0.0.1:9/p.tar.gz"), "offer 0.2.0"},
        {"plain http elsewhere", manifest("0.2.0", "linux-x86_64", "http://updates.example/p.tar.gz"),
         "error: 更新清单格式错误：更新包地址不是 https 地址：http://updates.example/p.tar.gz"},
        {"not a version", manifest("v0.2.0"), "error: 更新清单格式错误：不是有效的版本号：v0.2.0"},
        {"no version", R"({"platforms":{}})", "error: 更新清单格式错误：缺少 version"},
        {"no signature",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://updates.example/p.tar.gz"}}})",
         "error: 更新清单格式错误：缺少 signature"},
        {"notes not text", R"({"version":"0.2.0","notes":5})", "error: 更新清单格式错误：notes 不是文本"},
        {"not JSON", "<html>", "error: 更新清单格式错误：不是 JSON 对象"},
        {"byte order mark", "\xEF\xBB\xBF" + manifest("0.2.0"), "error: 更新清单格式错误：不是 JSON"},
    };
    for (const auto& c : cases) EXPECT_EQ(offered(c.manifest), c.expected) << c.name;

    // A non-200 answer is an error naming the status and the URL, not a "latest" answer.
    server_.set(kManifestPath, PackageServer::Route::reply(404, "gone"));
    auto r = check_for_update(settings_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "更新服务返回 404：" + settings_.manifest_url);
}

TEST_F(Updater, UnreachableServiceAndMissingKey) {
    // Nothing answers at this address, so the check fails with the connection message that names
    // the URL.
    settings_.manifest_url = "http://127.0.0.1:1/tavro_tts/updates/latest.json";
    auto r = check_for_update(settings_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "无法连接更新服务：" + settings_.manifest_url);

    // An empty public key gives the not-configured text, even though a manifest URL is still set.
    settings_.public_key.clear();
    r = check_for_update(settings_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kUpdatesNotConfiguredText);
}

TEST_F(Updater, DownloadsVerifiesAndInstallsBesideTheProgram) {
    const std::string bytes = publish(kRelease);
    const UpdateOffer o = offer();
    EXPECT_EQ(o.version, "0.2.0");
    EXPECT_EQ(o.current_version, "0.1.11");
    EXPECT_EQ(o.notes, "修复若干问题\n<b>不是标记</b>");
    EXPECT_EQ(o.pub_date, "2026-12-01T08:00:00Z");

    // Progress takes two callbacks: a start callback with the total length when it is known, then
    // one call per chunk with that chunk's size.
    std::vector<std::optional<std::uint64_t>> starts;
    std::uint64_t sum = 0;
    auto update = download_update(settings_, o, {[&](auto total) { starts.push_back(total); },
                                                 [&](std::uint64_t n) {
                                                     // The start callback must come exactly once and
                                                     // before any chunk.
                                                     EXPECT_EQ(starts.size(), 1u) << "chunk before the start";
                                                     sum += n;
                                                 }});
    ASSERT_TRUE(update) << update.error().chain();
    ASSERT_EQ(starts.size(), 1u);
    // With a body of known length, the start callback reports the exact package size, and the
    // chunk sizes add up to it.
    EXPECT_EQ(starts[0], std::optional<std::uint64_t>(bytes.size()));
    EXPECT_EQ(sum, bytes.size());
    // Downloading only fetches and verifies; the installed files change only in install_update.
    EXPECT_EQ(read("tavro_tts"), "old program") << "downloading touches nothing";

    auto installed = install_update(settings_, *update);
    ASSERT_TRUE(installed) << installed.error().chain();
    EXPECT_EQ(read("tavro_tts"), "new program 0.2.0");
    EXPECT_EQ(read("lib/libextra.so"), "library");
    EXPECT_EQ(read("share/doc/NOTES.txt"), "notes");
    // Data and component files that are not in the package survive the install.
    EXPECT_EQ(read("data/tavrotts_tasks.db"), "user data");
    EXPECT_EQ(read("ffmpeg/bin/ffmpeg"), "component");
    EXPECT_FALSE(fs::exists(install_ / kUpdateStagingName));
    struct stat st {};
    ASSERT_EQ(::stat((install_ / "tavro_tts").c_str(), &st), 0);
    // The installed file takes its mode from the package entry.
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "the kit packs files as 0644";
}

TEST_F(Updater, UnknownLengthStillInstalls) {
    PackageServer::Route chunked;
    // Chunked transfer declares no total, so the start callback receives nullopt while the chunk
    // sizes still add up to the package size.
    chunked.chunked = true;
    const std::string bytes = publish(kRelease, "0.2.0", std::nullopt, chunked);
    std::vector<std::optional<std::uint64_t>> starts;
    std::uint64_t sum = 0;
    auto update = download_update(settings_, offer(), {[&](auto total) { starts.push_back(total); },
                                                       [&](std::uint64_t n) { sum += n; }});
    ASSERT_TRUE(update) << update.error().chain();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], std::nullopt);
    EXPECT_EQ(sum, bytes.size());
    ASSERT_TRUE(install_update(settings_, *update));
    EXPECT_EQ(read("tavro_tts"), "new program 0.2.0");
}

TEST_F(Updater, RefusedDownloadsLeaveEverythingAsItWas) {
    // Every refused download must leave this snapshot unchanged.
    const auto before = snapshot();
    struct Case {
        std::string name;
        std::function<UpdateOffer()> make;
        std::string cause_part;
    };
    const std::vector<Case> cases = {
        {"tampered package",
         [&] {
             publish(kRelease);
             UpdateOffer o = offer();
             std::string bytes = test::read_file(tmp_ / "built.tar.gz");
             // Flips one bit in the middle of the served bytes after the offer was made, so the
             // signature stays the same but the hash check fails.
             bytes[bytes.size() / 2] ^= 0x20;
             PackageServer::Route r;
             r.body = bytes;
             server_.set(kPackagePath, r);
             return o;
         },
         "does not match the file"},
        {"an older release signed, a newer one announced",
         [&] {
             // The trusted comment names 0.1.5 while the manifest offers 0.2.0, so the check
             // refuses the package even though the bytes match.
             publish(kRelease, "0.2.0", "0.1.5");
             return offer();
         },
         "the signature is for \"Tavro_TTS 0.1.5 linux-x86_64\""},
        {"signed with another key",
         [&] {
             publish(kRelease);
             UpdateOffer o = offer();
             test::TestSigner stranger;
             // Re-signs with the expected trusted comment but another key, so only the key
             // differs.
             o.signature = stranger.sign(tmp_ / "built.tar.gz", false, release_trusted_comment("0.2.0"));
             return o;
         },
         "different key"},
        {"package missing",
         [&] {
             publish(kRelease);
             UpdateOffer o = offer();
             // An empty cause_part marks this case, which is checked below as a 404 message.
             o.url = server_.url("/releases/none.tar.gz");
             return o;
         },
         ""},
    };
    for (const auto& c : cases) {
        const UpdateOffer o = c.make();
        bool started = false;
        auto update = download_update(settings_, o, {[&](auto) { started = true; }, nullptr});
        ASSERT_FALSE(update) << c.name;
        if (!c.cause_part.empty()) {
            // All signature failures share one message; the specific cause appears only in the
            // error chain.
            EXPECT_EQ(update.error().message(), "更新包签名校验失败") << c.name;
            EXPECT_NE(update.error().chain().find(c.cause_part), std::string::npos)
                << c.name << ": " << update.error().chain();
        } else {
            EXPECT_EQ(update.error().message(), "更新包下载返回 404：" + o.url) << c.name;
        }
        EXPECT_EQ(snapshot(), before) << c.name;
        // The private download folder under temp_parent must be gone after each failure.
        EXPECT_TRUE(fs::is_empty(tmp_ / "tmp")) << c.name << ": the private download folder is removed";
    }
}

// The signature is checked before the download: a package signed for
// another purpose (the FFmpeg component, an older release) is never fetched.
TEST_F(Updater, ASignatureForAnotherPurposeIsRefusedBeforeTheDownload) {
    // Both signatures come from the trusted key, so only the trusted comment can cause the
    // refusal.
    for (const std::string& signed_as : {std::string(kFfmpegTrustedComment), release_trusted_comment("0.1.5")}) {
        SCOPED_TRACE(signed_as);
        publish(kRelease);
        UpdateOffer o = offer();
        o.signature = signer_.sign(tmp_ / "built.tar.gz", false, signed_as);
        // Counts the requests made so far, so only those from this download are checked.
        const auto before = server_.requested().size();
        auto update = download_update(settings_, o, {});
        ASSERT_FALSE(update);
        EXPECT_EQ(update.error().message(), "更新包签名校验失败");
        const auto requested = server_.requested();
        // No request for the package path after that point shows the refusal came before any
        // fetch.
        EXPECT_EQ(std::count(requested.begin() + static_cast<long>(before), requested.end(), kPackagePath), 0);
        EXPECT_TRUE(fs::is_empty(tmp_ / "tmp"));
    }
}

// A package past the size limit (declared or not) and a cancelled download
// stop at once and leave no temporary folder.
TEST_F(Updater, SizeLimitAndCancelStopTheDownload) {
    std::string noise(512 * 1024, '\0');
    std::uint32_t x = 12345;
    // Each byte is the top eight bits of a running multiply-add, so the gzip package stays far
    // above the 64 KiB limit set below.
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);  // does not compress
    const std::vector<PackEntry> big = {{"tavro_tts", noise}};
    settings_.max_package_bytes = 64 * 1024;
    PackageServer::Route chunked;
    chunked.chunked = true;
    // The limit must hold both when the server declares a length and when chunked transfer leaves
    // it unknown.
    for (const auto& route : {PackageServer::Route{}, chunked}) {
        publish(big, "0.2.0", std::nullopt, route);
        const UpdateOffer o = offer();
        auto update = download_update(settings_, o, {});
        ASSERT_FALSE(update);
        // The limit appears in the message in KiB: 64 * 1024 bytes is shown as 64.
        EXPECT_EQ(update.error().message(), "更新包超过 64 KiB 上限：" + o.url);
        EXPECT_TRUE(fs::is_empty(tmp_ / "tmp"));
    }

    // Restores the default limit so that only cancelling can stop the next download.
    settings_.max_package_bytes = kMaxPackageBytes;
    PackageServer::Route slow = chunked;
    // The 2 s pause between chunks gives the first chunk callback time to set the flag before more
    // data arrives.
    slow.chunk_gap = 2s;
    publish(big, "0.2.0", std::nullopt, slow);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    settings_.cancel = cancel;
    auto update = download_update(settings_, offer(), {nullptr, [&](std::uint64_t) { cancel->store(true); }});
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().message(), "更新包下载已取消");
    EXPECT_TRUE(fs::is_empty(tmp_ / "tmp"));
}

TEST_F(Updater, PackagesThatReachOutsideAreRefusedWhole) {
    const auto before = snapshot();
    struct Case {
        std::string name;
        PackEntry bad;
    };
    // The refused entries include paths that leave the folder; paths onto user data, the component
    // or the staging folder; a name that resolves to the folder itself; and links of either kind.
    const std::vector<Case> cases = {
        {"parent folder", {"../evil", "x"}},
        {"parent inside", {"lib/../../evil", "x"}},
        {"absolute", {"/tmp/evil", "x"}},
        {"user data", {"data/tavrotts_tasks.db", "wiped"}},
        {"the component", {"ffmpeg/bin/ffmpeg", "other"}},
        {"the staging folder", {".update-staging/x", "x"}},
        {"a file named like the folder itself", {"./.", "x"}},
        {"symbolic link", {"link", "", PackEntry::Symlink, false, "/etc/passwd"}},
        {"hard link", {"hard", "", PackEntry::Hardlink, false, "tavro_tts"}},
    };
    for (const auto& c : cases) {
        // Each package is the valid release plus one bad entry. Refusing it whole means none of
        // the good files land either.
        std::vector<PackEntry> entries = kRelease;
        entries.push_back(c.bad);
        publish(entries);
        auto update = download_update(settings_, offer(), {});
        // The signature covers the bad entry, so the download succeeds and the refusal must come
        // from install_update.
        ASSERT_TRUE(update) << c.name << ": " << update.error().chain();
        auto installed = install_update(settings_, *update);
        ASSERT_FALSE(installed) << c.name;
        EXPECT_TRUE(installed.error().message().starts_with("更新包含有不允许的条目："))
            << c.name << ": " << installed.error().message();
        EXPECT_EQ(snapshot(), before) << c.name;
    }
}

TEST_F(Updater, FailureWhileSwappingPutsEveryFileBack) {
    // "plugins" is a folder here and a file in the package, which comes
    // last: the other files and folders are in place by then.
    fs::create_directories(install_ / "plugins");
    // This file inside the folder must still be there after the failed swap.
    test::write_file(install_ / "plugins" / "keep", "kept");
    std::vector<PackEntry> entries = kRelease;
    entries.push_back({"plugins", "a file where a folder is"});
    publish(entries);
    const auto before = snapshot();
    auto update = download_update(settings_, offer(), {});
    ASSERT_TRUE(update) << update.error().chain();
    auto installed = install_update(settings_, *update);
    ASSERT_FALSE(installed);
    // The error names the clash: the path is a folder in the install but a file in the package.
    EXPECT_NE(installed.error().message().find("是文件夹"), std::string::npos) << installed.error().message();
    // An equal snapshot shows that the files already swapped in before the clash were put back.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Updater, FolderThatCannotBeWrittenAnswersAnError) {
    publish(kRelease);
    auto update = download_update(settings_, offer(), {});
    ASSERT_TRUE(update);
    // A folder nobody may write to, whoever runs the tests (root ignores
    // permission bits, but not a file system that refuses folders).
    settings_.install_dir = geteuid() == 0 ? fs::path("/proc/self") : install_;
    // Write permission is taken away only for non-root users, whom the bits stop.
    if (geteuid() != 0) ::chmod(install_.c_str(), 0555);
    const auto before = snapshot();
    auto installed = install_update(settings_, *update);
    // Permission is restored before any assertion can end the test, so the temporary folder can
    // still be removed.
    if (geteuid() != 0) ::chmod(install_.c_str(), 0755);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().message().starts_with("无法写入程序目录")) << installed.error().message();
    // Under root the install targets /proc/self, so this confirms install_ was left untouched
    // either way.
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace tavro
