/*
 * Checks for, downloads and installs program updates. check_for_update fetches the JSON manifest,
 * has read_manifest validate it, and keeps an offer only when its version is newer than the
 * running one. download_update passes the offer to download_signed with this release's trusted
 * comment. install_update unpacks the verified tar.gz into a staging folder inside the program
 * folder, then ReleaseSwap moves each file into place and undoes its own steps if one fails.
 * StagingFolder removes the staging folder on every return.
 */
#include "updates/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/startup.hpp"
#include "core/text.hpp"
#include "updates/archive_files.hpp"
#include "updates/semver.hpp"
#include "updates/signed_download.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Block size, 64 KiB, given to libarchive when it opens the package file.
constexpr std::size_t kReadBlock = 64 * 1024;

// Placeholder order follows DownloadWording: too_large takes the limit then the address,
// bad_status takes the status then the address.
const DownloadWording kUpdateWording{
    .not_https = "更新包地址不是 https 地址：{}",
    .unreachable = "无法连接更新包地址：{}",
    .too_large = "更新包超过 {} 上限：{}",
    .bad_status = "更新包下载返回 {}：{}",
    .failed = "更新包下载失败：{}",
    .cancelled = kUpdateDownloadCancelledText,
    .bad_signature = "更新包签名校验失败",
};

Error manifest_error(std::string detail) { return Error("更新清单格式错误：" + std::move(detail)); }

// A member that may be missing or null; present, it must be a string.
Result<std::string> optional_text(const json& object, const char* key) {
    // A missing member and a null member both yield empty text.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::unexpected(manifest_error(std::string(key) + " 不是文本"));
    return it->get<std::string>();
}

Result<std::string> required_text(const json& object, const char* key) {
    const auto it = object.find(key);
    // A missing member and a non-string member give the same error.
    if (it == object.end() || !it->is_string()) return std::unexpected(manifest_error(std::string("缺少 ") + key));
    return it->get<std::string>();
}

// The offer the manifest text makes, whatever the running version.
Result<std::optional<UpdateOffer>> read_manifest(std::string_view body) {
    // nlohmann accepts a leading byte order mark; a JSON document may not have one
    if (body.starts_with("\xEF\xBB\xBF")) return std::unexpected(manifest_error("不是 JSON"));
    // With exceptions disabled, bad JSON yields a discarded value instead of throwing.
    const json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return std::unexpected(manifest_error("不是 JSON 对象"));

    UpdateOffer offer;
    auto version = required_text(doc, "version");
    if (!version) return std::unexpected(version.error());
    // The version must parse here, so check_for_update can rely on it parsing again.
    if (auto parsed = parse_semver(*version); !parsed) return std::unexpected(manifest_error(parsed.error().message()));
    // The original text is stored, not a normalised form.
    offer.version = std::move(*version);
    auto notes = optional_text(doc, "notes");
    if (!notes) return std::unexpected(notes.error());
    offer.notes = std::move(*notes);
    auto date = optional_text(doc, "pub_date");
    if (!date) return std::unexpected(date.error());
    offer.pub_date = std::move(*date);

    const auto platforms = doc.find("platforms");
    // No platforms member, or a null one, is a valid manifest that offers nothing: an empty
    // optional, not an error.
    if (platforms == doc.end() || platforms->is_null()) return std::optional<UpdateOffer>();
    if (!platforms->is_object()) return std::unexpected(manifest_error("platforms 不是对象"));
    const auto entry = platforms->find(std::string(kUpdatePlatform));
    // Likewise, a manifest without an entry for this platform offers nothing.
    if (entry == platforms->end()) return std::optional<UpdateOffer>();
    if (!entry->is_object()) return std::unexpected(manifest_error(std::string(kUpdatePlatform) + " 不是对象"));
    auto url = required_text(*entry, "url");
    if (!url) return std::unexpected(url.error());
    auto signature = required_text(*entry, "signature");
    if (!signature) return std::unexpected(signature.error());
    // The address is checked here as well, so a remote plain-http address is reported as a
    // manifest error when checking, not only at download time.
    if (!is_allowed_package_url(*url)) return std::unexpected(manifest_error("更新包地址不是 https 地址：" + *url));
    offer.url = std::move(*url);
    offer.signature = std::move(*signature);
    // current_version is still unset; check_for_update fills it in.
    return std::optional<UpdateOffer>(std::move(offer));
}

// ---- installing ----

// An entry name as a path below the program folder (empty for the folder
// itself, as "./" in a tar made with `tar -C dir .`), or nothing when it
// would leave it or reach the user's data: absolute, "..", data/, ffmpeg/
// or the staging folder itself.
std::optional<fs::path> release_relative_path(std::string_view name) {
    // Empty and absolute names are refused outright.
    if (name.empty() || name.front() == '/') return std::nullopt;
    fs::path rel;
    while (!name.empty()) {
        const auto slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
        // Empty and "." segments are skipped: "./bin//x" becomes "bin/x" and "./" becomes the
        // empty path.
        if (part.empty() || part == ".") continue;
        // Any ".." is refused, even one that would stay inside the folder, such as "a/../b".
        if (part == "..") return std::nullopt;
        rel /= std::string(part);
    }
    if (rel.empty()) return rel;
    const std::string first = rel.begin()->string();
    // Only the first component is checked: "lib/data/x" is allowed, "data/x" is not.
    if (first == "data" || first == "ffmpeg" || first == kUpdateStagingName) return std::nullopt;
    return rel;
}

// What a complete unpack produced, relative to the program folder: folders
// (parents before children) and files.
struct ReleaseFiles {
    // Each folder appears once, every parent before its children.
    std::vector<fs::path> folders;
    // Each file appears once, in the order it first appeared in the archive.
    std::vector<fs::path> files;
};

// Recurses to the parent first: noting "a/b/c" with nothing known pushes "a", "a/b", then "a/b/c".
// `known` stops repeats.
void note_folder(ReleaseFiles& release, std::set<fs::path>& known, const fs::path& rel) {
    if (rel.empty() || known.contains(rel)) return;
    note_folder(release, known, rel.parent_path());
    known.insert(rel);
    release.folders.push_back(rel);
}

Status refuse_entry(std::string_view name) { return fail("更新包含有不允许的条目：" + std::string(name)); }

// Unpacks the whole tar.gz into `root`, refusing links, devices and paths
// that leave the program folder.
Result<ReleaseFiles> unpack_release(const fs::path& package, const fs::path& root) {
    ArchiveReader a(archive_read_new());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    Utf8LocaleScope utf8_names;
    // The package is read straight from disk in 64 KiB blocks.
    if (archive_read_open_filename(a.get(), package.c_str(), kReadBlock) != ARCHIVE_OK)
        return fail("更新包解压失败", Error(archive_reader_error(a.get())));

    ReleaseFiles release;
    std::set<fs::path> folders, files;
    while (true) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // Any negative libarchive status, warnings included, stops the unpack.
        if (r < 0) return fail("更新包解压失败", Error(archive_reader_error(a.get())));
        const std::string name = archive_entry_name(entry);
        const auto rel = release_relative_path(name);
        // One refused entry fails the whole unpack before anything in the program folder is
        // touched.
        if (!rel) return std::unexpected(refuse_entry(name).error());

        std::error_code ec;
        // An entry counts as a folder only when it is a directory with no symlink or hardlink
        // target.
        if (archive_entry_filetype(entry) == AE_IFDIR && archive_entry_symlink(entry) == nullptr &&
            archive_entry_hardlink(entry) == nullptr) {
            if (rel->empty()) continue;  // the program folder itself
            // A name already written as a file cannot also become a folder.
            if (files.contains(*rel)) return std::unexpected(refuse_entry(name).error());
            fs::create_directories(root / *rel, ec);
            if (ec) return fail("更新包解压失败", Error(os_error_text(ec)));
            note_folder(release, folders, *rel);
            continue;
        }
        // Refuses a file entry for the program folder itself, anything is_plain_file_entry
        // rejects, and a name already used as a folder.
        if (rel->empty() || !is_plain_file_entry(entry) || folders.contains(*rel))
            return std::unexpected(refuse_entry(name).error());
        // Parents are noted even when the tar has no directory entries for them, so the swap
        // creates them.
        note_folder(release, folders, rel->parent_path());
        fs::create_directories((root / *rel).parent_path(), ec);
        if (ec) return fail("更新包解压失败", Error(os_error_text(ec)));
        // Permissions collapse to 0755 when any execute bit is set and to 0644 otherwise; all
        // other mode bits from the archive are dropped.
        const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
        if (auto written = write_entry_file(a.get(), root / *rel, mode); !written)
            return fail("更新包解压失败", Error(written.error().detail));
        // A name that appears twice is listed only once.
        if (files.insert(*rel).second) release.files.push_back(*rel);
    }
    return release;
}

// Swaps the unpacked files into the program folder one by one and can undo
// every swap it made.
class ReleaseSwap {
public:
    // `install_dir` receives the files, `staged` holds the unpacked release, and `aside` keeps
    // replaced files when exchange is unsupported.
    ReleaseSwap(fs::path install_dir, fs::path staged, fs::path aside)
        : install_(std::move(install_dir)), staged_(std::move(staged)), aside_(std::move(aside)) {}

    // Folders come first, parents before children, so every file's folder exists. The first
    // failure undoes everything done so far.
    Status apply(const ReleaseFiles& release) {
        for (const auto& rel : release.folders)
            if (auto ok = make_folder(rel); !ok) return undo_after(ok.error());
        for (const auto& rel : release.files)
            if (auto ok = place_file(rel); !ok) return undo_after(ok.error());
        return {};
    }

private:
    enum class How { Exchanged, MovedAside, Created };
    struct Step {
        fs::path rel;
        How how;
        fs::path aside;
    };

    // lstat does not follow links, so a symlink at a folder's name counts as "not a folder" and
    // fails.
    Status make_folder(const fs::path& rel) {
        const fs::path target = install_ / rel;
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return {};
            return fail("无法安装更新：" + path_display(target) + " 不是文件夹");
        }
        // Only folders created here are recorded; undo never removes a folder that already
        // existed.
        if (::mkdir(target.c_str(), 0755) != 0) return fail("无法写入程序目录", Error(os_error_text(errno)));
        made_folders_.push_back(target);
        return {};
    }

    Status place_file(const fs::path& rel) {
        const fs::path source = staged_ / rel;
        const fs::path target = install_ / rel;
        struct stat st {};
        // No target yet: RENAME_NOREPLACE fails instead of overwriting if something appears at
        // that name in the meantime.
        if (::lstat(target.c_str(), &st) != 0) {
            if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
                return fail("无法写入程序目录", Error(os_error_text(errno)));
            steps_.push_back({rel, How::Created, {}});
            return {};
        }
        if (S_ISDIR(st.st_mode)) return fail("无法安装更新：" + path_display(target) + " 是文件夹");
        // One atomic exchange: the program's name never stands empty.
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
            steps_.push_back({rel, How::Exchanged, {}});
            return {};
        }
        // EINVAL and ENOSYS mean the exchange is unsupported; any other error fails.
        if (errno != EINVAL && errno != ENOSYS) return fail("无法写入程序目录", Error(os_error_text(errno)));
        // File systems without the exchange (vfat, some network ones): move
        // the old file aside first.
        const fs::path aside = aside_ / std::to_string(steps_.size());
        if (::rename(target.c_str(), aside.c_str()) != 0) return fail("无法写入程序目录", Error(os_error_text(errno)));
        if (::rename(source.c_str(), target.c_str()) != 0) {
            // errno is saved first, because the restoring rename may overwrite it.
            const int err = errno;
            ::rename(aside.c_str(), target.c_str());
            return fail("无法写入程序目录", Error(os_error_text(err)));
        }
        steps_.push_back({rel, How::MovedAside, aside});
        return {};
    }

    // Puts every replaced file back, last first; answers the failure.
    std::unexpected<Error> undo_after(Error failure) {
        // Undoes steps newest first, the reverse of apply.
        for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
            const fs::path source = staged_ / step->rel;
            const fs::path target = install_ / step->rel;
            switch (step->how) {
                case How::Exchanged:
                    ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
                    break;
                case How::MovedAside: ::rename(step->aside.c_str(), target.c_str()); break;
                // The file did not exist before, so it is removed.
                case How::Created: ::unlink(target.c_str()); break;
            }
        }
        // Created folders are removed deepest first. rmdir removes only empty folders, so one that
        // still holds other files stays.
        for (auto folder = made_folders_.rbegin(); folder != made_folders_.rend(); ++folder) ::rmdir(folder->c_str());
        return std::unexpected(std::move(failure));
    }

    fs::path install_, staged_, aside_;
    std::vector<Step> steps_;
    std::vector<fs::path> made_folders_;
};

// The staging folder beside the program, removed whatever happens.
class StagingFolder {
public:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    // Uses the error_code overload so the destructor never throws.
    ~StagingFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

// Takes the address and key from the source and the running version from kAppVersion; every other
// setting keeps its default.
UpdaterSettings UpdaterSettings::from(const UpdateSource& source, const fs::path& install_dir) {
    UpdaterSettings settings;
    settings.manifest_url = source.manifest_url;
    settings.public_key = source.public_key;
    settings.current_version = kAppVersion;
    settings.install_dir = install_dir;
    return settings;
}

// For version "1.4.0" this is "Tavro_TTS 1.4.0 " followed by the platform name; the signature's
// trusted comment must match it exactly.
std::string release_trusted_comment(std::string_view version) {
    return "Tavro_TTS " + std::string(version) + " " + std::string(kUpdatePlatform);
}

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings) {
    // An empty key means updates are not configured, and the check fails before any network
    // request.
    if (settings.public_key.empty()) return fail(std::string(kUpdatesNotConfiguredText));
    auto current = parse_semver(settings.current_version);
    if (!current) return std::unexpected(current.error());

    auto client = make_http_client(settings.manifest_profile);
    if (!client) return fail("创建 HTTP 客户端失败", to_error(client.error()));
    auto answer = (*client)->send(HttpRequest{HttpMethod::get, settings.manifest_url, {}});
    if (!answer) return fail("无法连接更新服务：" + settings.manifest_url, to_error(answer.error()));
    if (!answer->ok())
        return fail("更新服务返回 " + std::to_string(answer->status) + "：" + settings.manifest_url);

    auto offer = read_manifest(answer->body);
    if (!offer) return std::unexpected(offer.error());
    // A manifest that offers nothing to this platform passes through as an empty optional.
    if (!*offer) return offer;
    const auto offered = parse_semver((*offer)->version);  // checked by read_manifest
    // An equal or older offer yields none: running 1.2.0 with a manifest offering 1.2.0-rc.1
    // compares as less.
    if (compare_semver(*offered, *current) != std::strong_ordering::greater) return std::optional<UpdateOffer>();
    (*offer)->current_version = settings.current_version;
    return offer;
}

Result<DownloadedUpdate> download_update(const UpdaterSettings& settings, const UpdateOffer& offer,
                                         const UpdateProgress& progress) {
    // The signature text comes from the manifest, so nothing is fetched separately.
    const SignedPackage package{.url = offer.url,
                                .signature = offer.signature,
                                .fetch_signature = nullptr,
                                .public_key = settings.public_key,
                                .trusted_comment = release_trusted_comment(offer.version),
                                .temp_parent = settings.temp_parent,
                                .temp_prefix = "tavro_tts_update-",
                                .file_name = "package.tar.gz",
                                .profile = settings.package_profile,
                                .max_bytes = settings.max_package_bytes,
                                .cancel = settings.cancel};
    // "Started" once, with the announced length, before the first chunk (or
    // at the end of an empty body).
    bool started = false;
    // `started` receives nullopt when the server announced no length (a total of 0).
    auto start_once = [&](std::uint64_t total) {
        if (started) return;
        started = true;
        if (progress.started) progress.started(total > 0 ? std::optional(total) : std::nullopt);
    };
    const SignedDownloadProgress reports{
        [&](std::uint64_t fresh, std::uint64_t, std::uint64_t total) {
            start_once(total);
            if (progress.chunk) progress.chunk(fresh);
        },
        [&](std::uint64_t, std::uint64_t total) { start_once(total); }};
    auto verified = download_signed(package, kUpdateWording, reports);
    if (!verified) return std::unexpected(verified.error());
    // The private folder moves into the result, so the package file stays on disk until the
    // DownloadedUpdate is destroyed.
    return DownloadedUpdate{offer.version, std::move(verified->folder), verified->file};
}

Status install_update(const UpdaterSettings& settings, const DownloadedUpdate& update) {
    const fs::path& install = settings.install_dir;
    // Staging inside the program folder keeps every rename on one file system.
    StagingFolder staging(install / kUpdateStagingName);
    std::error_code ec;
    // Clears anything left by an interrupted earlier install before starting.
    fs::remove_all(staging.path(), ec);  // left over by an interrupted install
    // Each folder is created with mode 0700; errno comes from whichever mkdir failed.
    if (::mkdir(staging.path().c_str(), 0700) != 0 || ::mkdir((staging.path() / "new").c_str(), 0700) != 0 ||
        ::mkdir((staging.path() / "old").c_str(), 0700) != 0)
        return fail("无法写入程序目录：" + path_display(install), Error(os_error_text(errno)));

    // The archive is fully unpacked and checked before any installed file is touched, so a bad
    // package leaves the program folder unchanged.
    auto release = unpack_release(update.package, staging.path() / "new");
    if (!release) return std::unexpected(release.error());
    ReleaseSwap swap(install, staging.path() / "new", staging.path() / "old");
    // Whatever the swap answers, `staging` is removed on return, taking the replaced old files
    // with it.
    return swap.apply(*release);
}

}  // namespace tavro
