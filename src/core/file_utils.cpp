#include "core/file_utils.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "core/input_file.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSaveFailedPrefix = "保存失败：";

struct TempFile {
    fs::path path;
    UniqueFd fd;
};

// A private temporary file beside `dest`, so the final rename stays on one
// file system and a failed copy never leaves a half-written destination.
std::expected<TempFile, std::error_code> make_temp_beside(const fs::path& dest) {
    const fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    std::string templ = (folder / ".tavro-copy-XXXXXX").string();
    UniqueFd fd(::mkostemp(templ.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return TempFile{fs::path(templ), std::move(fd)};
}

// Copies what `from` holds into `to`, in chunks (a merged batch can be GBs).
std::error_code copy_contents(int from, int to) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::error_code(errno, std::generic_category());
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return std::error_code(errno, std::generic_category());
            done += w;
        }
    }
}

}  // namespace

std::expected<void, std::string> copy_file(const CopyFileToArgs& args) {
    const fs::path from(args.src);
    const fs::path to(args.dest);
    // The source first: a folder, a pipe or a missing file must not leave the
    // destination's new folders behind.
    auto source = open_input_file(from, InputKind::media);
    if (!source) return std::unexpected(kSaveFailedPrefix + source.error().error.message());
    std::error_code ec;
    if (to.has_parent_path()) {
        fs::create_directories(to.parent_path(), ec);
        if (ec) return std::unexpected(os_error_text(ec));
    }
    // Saving a file onto itself: it is already there, and truncating the
    // destination first would destroy the only copy.
    if (fs::equivalent(from, to, ec) && !ec) return {};

    auto temp = make_temp_beside(to);
    if (!temp) return std::unexpected(kSaveFailedPrefix + os_error_text(temp.error()));
    ec = copy_contents(source->fd.get(), temp->fd.get());
    // The copy keeps the source's permissions, not mkstemp's private 0600.
    struct stat st {};
    if (!ec && ::fstat(source->fd.get(), &st) == 0 && ::fchmod(temp->fd.get(), st.st_mode & 07777) != 0)
        ec = std::error_code(errno, std::generic_category());
    if (!ec && !temp->fd.close_checked()) ec = std::error_code(errno, std::generic_category());
    if (!ec) fs::rename(temp->path, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp->path, ignored);
        return std::unexpected(kSaveFailedPrefix + os_error_text(ec));
    }
    return {};
}

std::string file_uri(const fs::path& absolute_path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : absolute_path.native()) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    return uri;
}

std::expected<void, std::string> reveal_file(const std::string& path, Launcher& launcher) {
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec) return std::unexpected(std::string("文件不存在"));

    fs::path target = fs::absolute(fs::path(path), ec);
    if (ec) return std::unexpected(std::string("文件不存在"));
    target = target.lexically_normal();
    // "/music/" names the folder itself; its parent is "/" and not "/music".
    if (!target.has_filename() && target != target.root_path()) target = target.parent_path();

    if (launcher.show_item(file_uri(target))) return {};
    // No file manager answers on the bus: open the containing folder instead,
    // without a selection.
    auto opened = launcher.open_uri(file_uri(target.parent_path()));
    if (!opened) return std::unexpected("打开资源管理器失败：" + opened.error());
    return {};
}

bool is_space_or_punct(char32_t c) noexcept {
    if (is_unicode_white_space(c)) return true;
    static constexpr std::array<char32_t, 36> kPunct = {
        U'!', U'"', U'\'', U'(', U')', U',', U'-', U':', U';', U'<', U'>', U'?', U'[', U']',
        U'{', U'}', 0x00B7, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2026, 0x3001, 0x3002, 0x300A,
        0x300B, 0x3010, 0x3011, 0xFF01, 0xFF08, 0xFF09, 0xFF0C, 0xFF1A, 0xFF1B, 0xFF1F};
    for (const char32_t p : kPunct)
        if (p == c) return true;
    return false;
}

std::optional<std::string> file_extension(const fs::path& path) {
    // The final component, ignoring trailing separators and "." steps.
    std::string name;
    for (const fs::path& part : path) {
        const std::string& s = part.native();
        if (s.empty() || s == ".") continue;
        name = s;
    }
    if (name.empty() || name == ".." || name == "/") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool extension_in(const fs::path& path, std::span<const std::string_view> set) {
    const auto ext = file_extension(path);
    if (!ext || !is_valid_utf8(*ext)) return false;
    const std::string lower = ascii_lower(*ext);
    for (const std::string_view candidate : set)
        if (lower == candidate) return true;
    return false;
}

bool is_video_path(const fs::path& path) {
    static constexpr std::array<std::string_view, 11> kVideo = {"ts",  "mp4", "mkv", "avi",  "mov", "wmv",
                                                                "flv", "m4v", "mpg", "webm", "mpeg"};
    return extension_in(path, kVideo);
}

}  // namespace tavro
