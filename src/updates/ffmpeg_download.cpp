/*
 * Runs the FFmpeg component download from start to finish. start_ffmpeg_download claims the busy
 * flag and starts ffmpeg_download_thread on the executor, and the thread registers a cancellation
 * ticket and calls download_ffmpeg_package. That function takes the package address from the
 * update manifest or the default, hands it to download_signed with a signature fetcher and
 * progress callbacks, unpacks the verified file into <exe dir>/ffmpeg/bin and checks that the
 * program is there. The thread clears the busy flag before sending the finished event, which
 * carries either the installed path or the error message.
 */
#include "updates/ffmpeg_download.hpp"

#include <sys/stat.h>

#include <chrono>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/ffmpeg_lookup.hpp"
#include "core/json_writer.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "updates/ffmpeg_unpack.hpp"
#include "updates/signed_download.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The minimum gap between two body-progress events. ProgressReporter measures it from its own
// construction, so no body event goes out during its first 300 ms.
constexpr auto kProgressSpacing = std::chrono::milliseconds(300);
constexpr const char* kPackageFileName = "tavro_tts_ffmpeg_pack.download";

// Messages for download_signed's failures. fetch_signature also formats unreachable, so a
// signature server that cannot be reached fails with the same words as the package.
const DownloadWording kComponentWording{
    .not_https = "组件地址不是 https 地址：{}",
    .unreachable = "无法连接组件地址：{}",
    .too_large = "组件包超过 {} 上限：{}",
    .bad_status = "组件下载返回错误：{1}",
    .failed = "",  // a broken transfer says what broke, in the client's or the system's words
    .cancelled = kFfmpegDownloadCancelledText,
    .bad_signature = kFfmpegSignatureFailedText,
};

// from_manifest decides where fetch_signature looks: when true only the manifest's signature
// counts, and when false the .minisig file beside the url is fetched.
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
    // Every failure on the way (no client, no answer, a non-2xx status, unparsable JSON, a missing
    // or non-string field) returns nullopt, so choose_package falls back to the default address
    // rather than failing the download.
    auto client = make_http_client(settings.manifest_profile);
    if (!client) return std::nullopt;
    auto answer = (*client)->send(HttpRequest{HttpMethod::get, settings.manifest_url, {}});
    if (!answer || !answer->ok()) return std::nullopt;
    // nlohmann accepts a leading byte order mark; a JSON document may not have one
    if (answer->body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // Without exceptions, bad input comes back as a discarded value, which the next line rejects.
    const auto doc = nlohmann::json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const auto ffmpeg = doc.find("ffmpeg");
    if (ffmpeg == doc.end() || !ffmpeg->is_object()) return std::nullopt;
    const auto url = ffmpeg->find("url");
    if (url == ffmpeg->end() || !url->is_string()) return std::nullopt;
    const auto& text = url->get_ref<const std::string&>();
    // Only the scheme prefix is checked here. An http address passes and is judged later by
    // download_signed, whose wording has a not_https message.
    if (!text.starts_with("http://") && !text.starts_with("https://")) return std::nullopt;

    PackageSource source{text, true, std::nullopt};
    const auto signature = ffmpeg->find("signature");
    // A signature that is absent or not a string leaves the field empty. Since from_manifest is
    // true, fetch_signature then refuses the package instead of looking for a .minisig file.
    if (signature != ffmpeg->end() && signature->is_string()) source.signature = signature->get<std::string>();
    return source;
}

PackageSource choose_package(const FfmpegDownloadSettings& settings) {
    if (auto source = package_from_manifest(settings)) return *source;
    return PackageSource{settings.default_package_url, false, std::nullopt};
}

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

std::string finished_json(std::string_view key, std::string_view text) {
    json::Writer w;
    w.begin_object();
    w.key(key);
    w.string(text);
    w.end_object();
    return std::move(w).take();
}

// Sends progress at most every 300 ms while the package body is being
// written, and once more with the whole size when it is complete.
class ProgressReporter {
public:
    explicit ProgressReporter(const AppHandle& app) : app_(app) {}

    // The first callback fires during the body and is throttled. The second sends the final size
    // unthrottled, so the page always ends with the complete count.
    SignedDownloadProgress callbacks() {
        return {[this](std::uint64_t, std::uint64_t received, std::uint64_t total) { on_body(received, total); },
                [this](std::uint64_t size, std::uint64_t total) { send(size, total); }};
    }

private:
    void on_body(std::uint64_t received, std::uint64_t total) {
        const auto now = Clock::now();
        // For example, with body calls 100, 250 and 320 ms after construction, only the one at 320
        // ms sends, and the next can go out no earlier than 620 ms.
        if (now < last_ || now - last_ < kProgressSpacing) return;
        send(received, total);
        last_ = now;
    }

    void send(std::uint64_t downloaded, std::uint64_t total) {
        app_.events->send(PageEvent::ffmpeg_download_progress, progress_json(downloaded, total));
    }

    const AppHandle& app_;
    Clock::time_point last_ = Clock::now();
};

// A null flag means the download cannot be cancelled and reads as not cancelled.
bool cancelled(const FfmpegDownloadSettings& settings) { return settings.cancel && settings.cancel->load(); }

// The .minisig text: the manifest's, or fetched from beside the default
// package. Not reaching that server is worded as for the package itself.
Result<std::string> fetch_signature(const HttpClient& client, const PackageSource& source,
                                    const FfmpegDownloadSettings& settings) {
    const auto refused = [](Error cause) { return fail(std::string(kFfmpegSignatureFailedText), std::move(cause)); };
    if (source.from_manifest) {
        if (!source.signature) return refused(Error("the update manifest names no ffmpeg.signature"));
        return *source.signature;
    }
    const std::string url = source.url + ".minisig";
    auto answer = client.send(HttpRequest{HttpMethod::get, url, {}});
    // A failed request while the cancel flag is set is reported as a cancellation, not as a
    // network error.
    if (!answer && cancelled(settings)) return fail(std::string(kFfmpegDownloadCancelledText));
    // A send failure means the server was not reached. It is worded like an unreachable package
    // and names the package address rather than the .minisig address.
    if (!answer && answer.error().kind == HttpFailure::send)
        return fail(fmt::format(fmt::runtime(kComponentWording.unreachable), source.url), to_error(answer.error()));
    if (!answer) return refused(to_error(answer.error()));
    // Any non-2xx answer refuses the package, and the cause keeps the status and the signature
    // address.
    if (!answer->ok())
        return refused(Error("signature download answered " + std::to_string(answer->status) + ": " + url));
    return std::move(answer->body);
}

}  // namespace

FfmpegDownloadSettings FfmpegDownloadSettings::from(const UpdateSource& source) {
    FfmpegDownloadSettings settings;
    settings.manifest_url = source.manifest_url;
    // The package address is the program's built-in default; only the manifest address and the key
    // come from the update source.
    settings.default_package_url = default_ffmpeg_package_url();
    settings.public_key = source.public_key;
    return settings;
}

Result<fs::path> download_ffmpeg_package(const AppHandle& app, const FfmpegDownloadSettings& settings) {
    const PackageSource source = choose_package(settings);
    log_info("下载 ffmpeg 组件：" + source.url);
    const fs::path target = app.exe_dir / "ffmpeg" / "bin";

    const SignedPackage package{
        .url = source.url,
        .signature = {},
        .fetch_signature = [&](const HttpClient& client) { return fetch_signature(client, source, settings); },
        .public_key = settings.public_key,
        .trusted_comment = std::string(kFfmpegTrustedComment),
        .temp_parent = settings.temp_parent,
        .temp_prefix = "tavro_tts_ffmpeg-",
        .file_name = kPackageFileName,
        .profile = settings.package_profile,
        .max_bytes = settings.max_package_bytes,
        .cancel = settings.cancel};
    ProgressReporter progress(app);
    // download_signed fetches the file and checks its signature through fetch_signature before
    // answering. Any of its failures, cancellation included, is passed back unchanged.
    auto verified = download_signed(package, kComponentWording, progress.callbacks());
    if (!verified) return std::unexpected(verified.error());
    if (auto ok = unpack_ffmpeg_package(verified->file, target); !ok) return std::unexpected(ok.error());
    verified->folder.remove();

    const fs::path program = target / "ffmpeg";
    struct stat info {};
    // The unpack keeps the archive's spelling of names, so this requires a regular file named
    // exactly ffmpeg. A package without one fails here even after a successful unpack.
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return fail("组件包内容异常：缺少 ffmpeg");
    return program;
}

void cancel_ffmpeg_download(const AppHandle& app) {
    if (app.update_services) app.update_services->downloads.cancel(kFfmpegDownloadKey);
}

FfmpegStatus ffmpeg_status(const AppHandle& app) {
    FfmpegStatus status = check_ffmpeg();
    // Without a key no package can be verified, so nothing can be installed
    // from the address: the build names none, and the page points to the
    // system's packages instead of a download that can only fail.
    if (!app.update_services || app.update_services->source.get().public_key.empty()) status.download_url.clear();
    return status;
}

void ffmpeg_download_thread(const AppHandle& app, UpdateServices& services, const FfmpegDownloadSettings& settings) {
    // An exception must still clear the flag, or no download could run again
    // until the program restarts.
    Result<fs::path> result = fail(std::string(kJobCrashedText));
    try {
        // Registered until its temporary folder is gone: the program's exit waits for that.
        const RunningDownloads::Ticket ticket = services.downloads.begin(std::string(kFfmpegDownloadKey));
        FfmpegDownloadSettings cancellable = settings;
        // A copy of the settings carries the ticket's flag, so cancel_ffmpeg_download can reach
        // this run.
        cancellable.cancel = ticket.flag();
        result = download_ffmpeg_package(app, cancellable);
    } catch (...) {
    }
    // The flag is cleared before the event, so a page reacting to the finished event can start
    // another download at once.
    services.ffmpeg_download_busy.exchange(false);
    if (result) {
        app.events->send(PageEvent::ffmpeg_download_finished, finished_json("path", path_display(*result)));
    } else {
        log_warn("ffmpeg 组件下载失败：" + result.error().chain());
        app.events->send(PageEvent::ffmpeg_download_finished, finished_json("error", result.error().message()));
    }
}

std::expected<void, std::string> start_ffmpeg_download(const AppHandle& app, FfmpegDownloadSettings settings) {
    auto services = update_services_of(app);
    if (!services) return std::unexpected(services.error());
    if (app.executor == nullptr) return std::unexpected(detail::thread_start_failed_text("command runtime not started"));
    // exchange returns the previous value. True means another download holds the flag, and this
    // call leaves it set for that one.
    if ((*services)->ffmpeg_download_busy.exchange(true)) return std::unexpected(std::string(kFfmpegDownloadBusyText));
    // The lambda captures app, the services handle and the settings by value, so the job keeps
    // them after this function returns.
    auto started = start_detached_job(*app.executor, [app, services = *services, settings = std::move(settings)] {
        ffmpeg_download_thread(app, *services, settings);
    });
    // A job that never started would never clear the flag, so it is cleared here.
    if (!started) (*services)->ffmpeg_download_busy.exchange(false);
    return started;
}

std::expected<void, std::string> download_ffmpeg(const AppHandle& app) {
    auto services = update_services_of(app);
    if (!services) return std::unexpected(services.error());
    // The settings are built from the current update source on each call, so a changed source
    // applies to the next download.
    return start_ffmpeg_download(app, FfmpegDownloadSettings::from((*services)->source.get()));
}

}  // namespace tavro
