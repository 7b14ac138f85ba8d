/*
 * Downloads, verifies and unpacks the FFmpeg component on a detached worker thread and reports to
 * the page through events. start_ffmpeg_download claims the shared busy flag and starts
 * ffmpeg_download_thread, which registers a cancellable ticket and runs download_ffmpeg_package.
 * That function picks the package address (the manifest's ffmpeg.url, else the default) and
 * accepts the signature's key and trusted comment before any package byte is fetched. It then
 * downloads into a private temporary folder with throttled progress events, verifies the file,
 * unpacks it beside the executable, and checks that an ffmpeg file exists. Every run ends in one
 * ffmpeg_download_finished event carrying either the path or the outermost error message.
 */
#include "core/ffmpeg_download.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/download_progress.hpp"
#include "core/ffmpeg_lookup.hpp"
#include "core/ffmpeg_unpack.hpp"
#include "core/json_writer.hpp"
#include "core/logging.hpp"
#include "core/minisign.hpp"
#include "core/private_temp_dir.hpp"
#include "core/text.hpp"
#include "core/update_source.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// This is the minimum gap between throttled progress events; the final size event from
// transfer_package ignores it.
constexpr auto kProgressSpacing = std::chrono::milliseconds(300);
constexpr const char* kPackageFileName = "tavro_tts_ffmpeg_pack.download";

// from_manifest decides where the signature comes from: a manifest source must carry its own,
// while a default source fetches url + ".minisig".
struct PackageSource {
    std::string url;
    bool from_manifest = false;
    std::optional<std::string> signature;  // the manifest's ffmpeg.signature
};

void log_info(const std::string& line) {
    if (auto logger = spdlog::get(kLoggerName)) logger->info(line);
}

void log_warn(const std::string& line) {
    if (auto logger = spdlog::get(kLoggerName)) logger->warn(line);
}

// The manifest's ffmpeg.url when it is usable; any failure on the way only
// means "use the default address".
std::optional<PackageSource> package_from_manifest(const FfmpegDownloadSettings& settings) {
    // Each failing step returns nullopt: no client, a failed send, a non-OK status, a body that is
    // not a JSON object, or a url that is missing, not a string or not http(s).
    auto client = make_http_client(settings.manifest_profile);
    if (!client) return std::nullopt;
    auto answer = (*client)->send(HttpRequest{HttpMethod::get, settings.manifest_url, {}});
    if (!answer || !answer->ok()) return std::nullopt;
    // nlohmann accepts a leading byte order mark; a JSON document may not have one
    if (answer->body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // Parsing without exceptions turns malformed JSON into a discarded value instead of a throw.
    const auto doc = nlohmann::json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const auto ffmpeg = doc.find("ffmpeg");
    if (ffmpeg == doc.end() || !ffmpeg->is_object()) return std::nullopt;
    const auto url = ffmpeg->find("url");
    if (url == ffmpeg->end() || !url->is_string()) return std::nullopt;
    const auto& text = url->get_ref<const std::string&>();
    if (!text.starts_with("http://") && !text.starts_with("https://")) return std::nullopt;

    PackageSource source{text, true, std::nullopt};
    const auto signature = ffmpeg->find("signature");
    // A signature that is not a string is ignored, which leaves nullopt; fetch_signature then
    // refuses a manifest source without one.
    if (signature != ffmpeg->end() && signature->is_string()) source.signature = signature->get<std::string>();
    return source;
}

PackageSource choose_package(const FfmpegDownloadSettings& settings) {
    if (auto source = package_from_manifest(settings)) return *source;
    return PackageSource{settings.default_package_url, false, std::nullopt};
}

// Yields an object such as {"downloaded":1048576,"total":5242880}, with both values written as
// unsigned integers.
std::string progress_json(std::uint64_t downloaded, std::uint64_t total) {
    json::Writer w;
    w.begin_object();
    w.key("downloaded");
    w.unsigned_integer(downloaded);
    w.key("total");
    w.unsigned_integer(total);
    w.end_object();
    return std::move(w).take();
}

// Builds a one-key object, {"path":...} or {"error":...}, as ffmpeg_download_thread chooses.
std::string finished_json(std::string_view key, std::string_view text) {
    json::Writer w;
    w.begin_object();
    w.key(key);
    w.string(text);
    w.end_object();
    return std::move(w).take();
}

// Sends progress at most every 300 ms while the package body is being
// written, and remembers the announced total for the final event.
class ProgressReporter {
public:
    // app is held by reference, so the reporter must not outlive the AppHandle passed to
    // transfer_package.
    ProgressReporter(const AppHandle& app, fs::path file) : app_(app), body_(std::move(file)) {}

    void on_progress(std::uint64_t received, std::uint64_t total) {
        // The total is stored on every callback, even one that sends nothing, so the final send()
        // carries the last announced total.
        total_ = total;
        // When the filter's advance answers zero, neither an event nor a timestamp update happens.
        if (body_.advance(received) == 0) return;
        const auto now = Clock::now();
        // last_ starts at construction, so the first event also waits 300 ms. For example,
        // callbacks at 100 ms and 250 ms send nothing, and one at 320 ms sends. A clock reading
        // before last_ is also skipped.
        if (now < last_ || now - last_ < kProgressSpacing) return;
        send(received);
        last_ = now;
    }

    void send(std::uint64_t downloaded) {
        app_.events->send(PageEvent::ffmpeg_download_progress, progress_json(downloaded, total_));
    }

private:
    const AppHandle& app_;
    BodyProgressFilter body_;
    std::uint64_t total_ = 0;
    Clock::time_point last_ = Clock::now();
};

// The size comes from the file on disk; both the final progress event and the returned count use
// it.
Result<std::uint64_t> written_size(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return fail(os_error_text(ec));
    return static_cast<std::uint64_t>(size);
}

// Truncates and rewrites the file with the in-memory body; the single check after close() catches
// a failed write or a failed flush alike.
Status write_whole(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return fail("创建临时文件失败", Error(os_error_text(errno)));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return fail(os_error_text(errno));
    return {};
}

// A null cancel pointer means the transfer cannot be cancelled.
bool cancelled(const FfmpegDownloadSettings& settings) { return settings.cancel && settings.cancel->load(); }

// Downloads the package into `file`; answers the number of bytes written.
Result<std::uint64_t> transfer_package(const AppHandle& app, const HttpClient& client, const std::string& url,
                                       const fs::path& file, const FfmpegDownloadSettings& settings) {
    ProgressReporter progress(app, file);
    auto answer = client.download_to_file(
        url, file, [&](std::uint64_t received, std::uint64_t total) { progress.on_progress(received, total); },
        settings.max_package_bytes);
    // Cancellation is tested before over_limit and the failure kind, so a stopped transfer reports
    // the cancelled text whatever error the client gave.
    if (!answer) {
        const HttpError& e = answer.error();
        if (cancelled(settings)) return fail(std::string(kFfmpegDownloadCancelledText));
        if (e.over_limit)
            return fail("组件包超过 " + size_limit_text(settings.max_package_bytes) + " 上限：" + url, Error(e.text));
        switch (e.kind) {
            case HttpFailure::setup: return fail("创建 HTTP 客户端失败", Error(e.text));
            case HttpFailure::send: return fail("无法连接组件地址：" + url, Error(e.text));
            case HttpFailure::body: return fail(e.text);
            // A sink failure with no file on disk is worded as a temp-file creation failure;
            // otherwise the client's text stands alone.
            case HttpFailure::sink: {
                std::error_code ec;
                if (!fs::exists(file, ec)) return fail("创建临时文件失败", Error(e.text));
                return fail(e.text);
            }
        }
    }
    // A 4xx or 5xx status fails with the address only, and the response body is not written.
    if (answer->status >= 400 && answer->status <= 599) return fail("组件下载返回错误：" + url);
    // The body in memory overwrites whatever the client left at the package path.
    if (!answer->ok()) {
        // any other final status is accepted too; the client kept its body in memory
        if (auto written = write_whole(file, answer->body); !written) return std::unexpected(written.error());
    }
    auto size = written_size(file);
    if (!size) return std::unexpected(size.error());
    // This event bypasses the 300 ms spacing and carries the on-disk size.
    progress.send(*size);
    return *size;
}

// The .minisig text: the manifest's, or fetched from beside the default
// package. Not reaching that server is worded as for the package itself.
Result<std::string> fetch_signature(const HttpClient& client, const PackageSource& source,
                                    const FfmpegDownloadSettings& settings) {
    // Signature problems other than a cancel or an unreachable server share one user-facing text,
    // and the detail is kept as the cause for the log.
    const auto refused = [](Error cause) { return fail(std::string(kFfmpegSignatureFailedText), std::move(cause)); };
    if (source.from_manifest) {
        if (!source.signature) return refused(Error("the update manifest names no ffmpeg.signature"));
        return *source.signature;
    }
    const std::string url = source.url + ".minisig";
    auto answer = client.send(HttpRequest{HttpMethod::get, url, {}});
    // A cancel wins over the failure kind here too; an unreachable server is reported with the
    // package address, not the .minisig one.
    if (!answer && cancelled(settings)) return fail(std::string(kFfmpegDownloadCancelledText));
    if (!answer && answer.error().kind == HttpFailure::send)
        return fail("无法连接组件地址：" + source.url, to_error(answer.error()));
    if (!answer) return refused(to_error(answer.error()));
    if (!answer->ok())
        return refused(Error("signature download answered " + std::to_string(answer->status) + ": " + url));
    return std::move(answer->body);
}

// The signature, once its key and its trusted comment are known to be the
// component's: anything else is refused before the package is fetched.
Result<std::string> component_signature(const HttpClient& client, const PackageSource& source,
                                        const FfmpegDownloadSettings& settings) {
    auto signature = fetch_signature(client, source, settings);
    if (!signature) return signature;
    // The signature must check out against the configured public key, and its trusted comment must
    // equal kFfmpegTrustedComment, so a valid signature for another file under the same key is
    // refused.
    auto comment = verified_trusted_comment(*signature, settings.public_key);
    if (!comment) return fail(std::string(kFfmpegSignatureFailedText), comment.error());
    if (*comment != kFfmpegTrustedComment)
        return fail(std::string(kFfmpegSignatureFailedText),
                    Error("the signature is for \"" + *comment + "\", not for the FFmpeg component"));
    return signature;
}

Status verify_package(const fs::path& file, const std::string& signature, const std::string& public_key) {
    auto verified = verify_minisign_file(file, signature, public_key);
    if (!verified) return fail(std::string(kFfmpegSignatureFailedText), verified.error());
    return {};
}

}  // namespace

// Only the manifest address and public key come from the update source, and the default package
// address comes from default_ffmpeg_package_url; every other field keeps its default-constructed
// value.
FfmpegDownloadSettings FfmpegDownloadSettings::from(const UpdateSource& source) {
    FfmpegDownloadSettings settings;
    settings.manifest_url = source.manifest_url;
    settings.default_package_url = default_ffmpeg_package_url();
    settings.public_key = source.public_key;
    return settings;
}

Result<fs::path> download_ffmpeg_package(const AppHandle& app, const FfmpegDownloadSettings& settings) {
    const PackageSource source = choose_package(settings);
    log_info("下载 ffmpeg 组件：" + source.url);
    // unpack_ffmpeg_package writes into ffmpeg/bin beside the executable, and the program check
    // below looks there.
    const fs::path target = app.exe_dir / "ffmpeg" / "bin";
    // The address check happens before a package client exists, so a refused address costs only
    // the manifest request.
    if (!is_allowed_package_url(source.url)) return fail("组件地址不是 https 地址：" + source.url);

    auto client = make_http_client(settings.package_profile, settings.cancel);
    if (!client) return fail("创建 HTTP 客户端失败", to_error(client.error()));
    auto signature = component_signature(**client, source, settings);
    if (!signature) return std::unexpected(signature.error());

    // remove() runs only after a successful unpack; earlier returns leave the folder to the
    // PrivateTempDir object as it goes out of scope.
    auto temp = PrivateTempDir::create(settings.temp_parent, "tavro_tts_ffmpeg-");
    if (!temp) return std::unexpected(temp.error());
    const fs::path package = temp->path() / kPackageFileName;

    if (auto got = transfer_package(app, **client, source.url, package, settings); !got)
        return std::unexpected(got.error());
    // The whole downloaded file is checked against the already accepted signature before anything
    // is unpacked.
    if (auto ok = verify_package(package, *signature, settings.public_key); !ok) return std::unexpected(ok.error());
    if (auto ok = unpack_ffmpeg_package(package, target); !ok) return std::unexpected(ok.error());
    temp->remove();

    const fs::path program = target / "ffmpeg";
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes, while a missing file or a
    // directory fails with the content error.
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return fail("组件包内容异常：缺少 ffmpeg");
    return program;
}

// Cancels through the running-downloads registry under the same key the download thread registers
// with.
void cancel_ffmpeg_download(const AppHandle& app) { app.downloads->cancel(kFfmpegDownloadKey); }

void ffmpeg_download_thread(const AppHandle& app, const FfmpegDownloadSettings& settings) {
    // An exception must still clear the flag, or no download could run again
    // until the program restarts.
    Result<fs::path> result = fail(std::string(kJobCrashedText));
    try {
        // Registered until its temporary folder is gone: the program's exit waits for that.
        const RunningDownloads::Ticket ticket = app.downloads->begin(std::string(kFfmpegDownloadKey));
        FfmpegDownloadSettings cancellable = settings;
        cancellable.cancel = ticket.flag();
        result = download_ffmpeg_package(app, cancellable);
    } catch (...) {
    }
    // The flag is cleared before the finished event, so a page reacting to that event can start a
    // new download at once.
    app.ffmpeg_download_busy->exchange(false);
    if (result) {
        app.events->send(PageEvent::ffmpeg_download_finished, finished_json("path", path_display(*result)));
    } else {
        // The log gets the full cause chain, and the page gets only the outermost message.
        log_warn("ffmpeg 组件下载失败：" + result.error().chain());
        app.events->send(PageEvent::ffmpeg_download_finished, finished_json("error", result.error().message()));
    }
}

std::expected<void, std::string> start_ffmpeg_download(const AppHandle& app, FfmpegDownloadSettings settings,
                                                        const ThreadFactory& factory) {
    // exchange(true) tests and claims the flag in one step, so only one of two concurrent starts
    // passes; the other answers the busy text.
    if (app.ffmpeg_download_busy->exchange(true)) return std::unexpected(std::string(kFfmpegDownloadBusyText));
    auto thread = start_app_thread(
        "", [app, settings = std::move(settings)] { ffmpeg_download_thread(app, settings); }, factory);
    if (!thread) {
        // A failed thread start releases the flag itself, since no thread exists to clear it.
        app.ffmpeg_download_busy->exchange(false);
        return std::unexpected(detail::thread_start_failed_text(thread.error()));
    }
    // The detached thread reports only through page events and the busy flag.
    thread->detach();
    return {};
}

std::expected<void, std::string> download_ffmpeg(const AppHandle& app) {
    // Reads the update source as it stands when the call is made.
    return start_ffmpeg_download(app, FfmpegDownloadSettings::from(app.update_source->get()));
}

}  // namespace tavro
