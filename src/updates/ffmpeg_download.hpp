#pragma once
// The downloadable FFmpeg component: one download at a time on a detached
// thread, reporting through "ffmpeg-download-progress" {downloaded,total}
// and "ffmpeg-download-finished" {path} | {error}. A package is unpacked into
// <exe dir>/ffmpeg/bin only after its minisign signature verifies against the
// public key compiled into the program.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/job_runner.hpp"
#include "core/records.hpp"
#include "updates/update_services.hpp"
#include "updates/update_source.hpp"

namespace tavro {

inline constexpr std::string_view kFfmpegDownloadBusyText = "组件正在下载中，请稍候";
inline constexpr std::string_view kFfmpegSignatureFailedText = "组件包签名校验失败";
inline constexpr std::string_view kFfmpegDownloadCancelledText = "组件下载已取消";
// The trusted comment the component's signature must carry. A release
// package's comment names a version ("Tavro_TTS 0.2.0 linux-x86_64"), so a
// package signed as a release is never installed as the component, nor the
// component as a release.
inline constexpr std::string_view kFfmpegTrustedComment = "Tavro_TTS ffmpeg linux-x86_64";
// The key the running component download is registered under in
// UpdateServices::downloads.
inline constexpr std::string_view kFfmpegDownloadKey = "ffmpeg";

// Where the component comes from and how it is checked; the program uses
// the built-in values, tests their own server and key.
struct FfmpegDownloadSettings {
    std::string manifest_url;
    std::string default_package_url;       // its signature: this address + ".minisig"
    std::string public_key;                // minisign public key (base64 line)
    std::filesystem::path temp_parent;     // empty: the system's temporary folder
    HttpProfile manifest_profile = http_profiles::component_manifest;
    HttpProfile package_profile = http_profiles::component_package;
    AbandonFlag cancel;  // set: the download stops (null: it cannot be cancelled)
    std::uint64_t max_package_bytes = kMaxPackageBytes;

    // The component of the given update service (the compiled-in default
    // package address either way).
    static FfmpegDownloadSettings from(const UpdateSource& source);
};

// Command body of download_ffmpeg: admits one download and starts it on an
// own thread of app.executor. Errors: kFfmpegDownloadBusyText, or
// "无法启动后台任务：{}" when no thread could be started (the busy flag is
// then cleared again).
std::expected<void, std::string> start_ffmpeg_download(const AppHandle& app, FfmpegDownloadSettings settings);

// Command download_ffmpeg: answers null (success) before any network work;
// the package comes from the application's update source.
std::expected<void, std::string> download_ffmpeg(const AppHandle& app);

// Command cancel_ffmpeg_download: asks the running download to stop; it
// then finishes with kFfmpegDownloadCancelledText. Nothing when none runs.
void cancel_ffmpeg_download(const AppHandle& app);

// Command ffmpeg_status: answers the status record; never rejected. Its
// download_url is empty in a build without a component source (no key).
FfmpegStatus ffmpeg_status(const AppHandle& app);

// The download thread's body: runs the download (registered in
// services.downloads, so it can be cancelled), clears the busy flag, then
// sends the finished event.
void ffmpeg_download_thread(const AppHandle& app, UpdateServices& services, const FfmpegDownloadSettings& settings);

// Chooses the package address and where its signature comes from (the
// manifest's, or fetched beside the default package), downloads it as a
// signed package (updates/signed_download.hpp: https, the signature by the
// compiled-in key for kFfmpegTrustedComment, a 2xx answer, at most
// settings.max_package_bytes, stopped when settings.cancel is set) with
// progress events, unpacks it and answers the installed program's path. The
// temporary folder is gone on every way out.
Result<std::filesystem::path> download_ffmpeg_package(const AppHandle& app, const FfmpegDownloadSettings& settings);

}  // namespace tavro
