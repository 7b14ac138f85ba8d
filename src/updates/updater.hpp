#pragma once
// Program updates: the manifest of the update service, the signed package
// and its installation beside the running program.
//
// The manifest (<update base>/tavro_tts/updates/latest.json) is JSON:
//   {"version": "0.2.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://.../Tavro_TTS_0.2.0_linux-x86_64.tar.gz",
//                                   "signature": "<the text of the .minisig file>"}},
//    "ffmpeg": {"url": "...", "signature": "..."}}
// The manifest itself is not signed. The package's signature must verify
// against the public key compiled into the program, and its trusted comment
// must read "Tavro_TTS <version> linux-x86_64" for the manifest's version, so
// whoever controls the manifest cannot hand out an older signed package.
//
// The package is a tar.gz of the program's own files (never data/ or
// ffmpeg/). Installing unpacks it completely into a staging folder beside
// the program and only then swaps each file into place; any failure undoes
// the swaps made so far and removes the staging folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/private_temp_dir.hpp"
#include "updates/update_source.hpp"

namespace tavro {

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
inline constexpr std::string_view kUpdateStagingName = ".update-staging";
inline constexpr std::string_view kUpdatesNotConfiguredText = "此版本未配置在线更新（没有内置更新签名公钥）";
inline constexpr std::string_view kUpdateDownloadCancelledText = "更新包下载已取消";

struct UpdaterSettings {
    std::string manifest_url;
    std::string public_key;       // minisign public key; empty: updates are not configured
    std::string current_version;
    std::filesystem::path install_dir;  // the folder of the running program
    std::filesystem::path temp_parent;  // empty: the system's temporary folder
    HttpProfile manifest_profile = http_profiles::component_manifest;
    HttpProfile package_profile = http_profiles::component_package;
    AbandonFlag cancel;  // set: the package download stops (null: it cannot be cancelled)
    std::uint64_t max_package_bytes = kMaxPackageBytes;

    // The running program in `install_dir`, updated from `source`.
    static UpdaterSettings from(const UpdateSource& source, const std::filesystem::path& install_dir);
};

// A newer release that the manifest offers for this platform.
struct UpdateOffer {
    std::string version;
    std::string current_version;
    std::string notes;     // plain text
    std::string pub_date;  // as the manifest states it
    std::string url;
    std::string signature;  // .minisig text
};

// Reads the manifest (15 s limit). Answers the offer when it names a version
// newer than the running one for this platform; nothing when it names no
// newer version or has no entry for this platform. Errors carry a message
// the page shows after "版本检查失败：".
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings);

// Download progress: once the total length (missing when the server does
// not state it), then the length of each chunk written.
struct UpdateProgress {
    std::function<void(std::optional<std::uint64_t> total)> started;
    std::function<void(std::uint64_t chunk)> chunk;
};

// A downloaded package whose signature has verified, waiting in a private
// temporary folder until it is installed or dropped.
struct DownloadedUpdate {
    std::string version;
    PrivateTempDir folder;
    std::filesystem::path package;
};

// Downloads the offer's package and verifies it. Nothing beside the program
// is touched. The signature's key and trusted comment are checked before
// the download starts; the download stops at settings.max_package_bytes and when
// settings.cancel is set, and its temporary folder goes with any failure.
Result<DownloadedUpdate> download_update(const UpdaterSettings& settings, const UpdateOffer& offer,
                                         const UpdateProgress& progress);

// Installs a verified package into settings.install_dir (see the top).
Status install_update(const UpdaterSettings& settings, const DownloadedUpdate& update);

// The trusted comment a release's signature must carry.
std::string release_trusted_comment(std::string_view version);

}  // namespace tavro
