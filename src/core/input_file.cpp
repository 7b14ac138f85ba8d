#include "core/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "core/text.hpp"

namespace tavro {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

std::string size_text(std::uint64_t bytes) {
    if (bytes % kGiB == 0) return fmt::format("{} GiB", bytes / kGiB);
    return fmt::format("{} MiB", bytes / kMiB);
}

std::unexpected<InputFailure> refuse(std::string reason) {
    return std::unexpected(InputFailure{true, Error(std::move(reason))});
}

std::unexpected<InputFailure> system_failure(int errnum) {
    return std::unexpected(InputFailure{false, Error(os_error_text(errnum))});
}

std::string too_large_text(InputKind kind) {
    return fmt::format("文件过大（超过 {}），未读取", size_text(input_cap_bytes(kind)));
}

std::string_view kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "文件夹";
    if (S_ISFIFO(mode)) return "管道";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "设备";
    if (S_ISSOCK(mode)) return "套接字";
    return "其他类型";
}

// The verdict on what stat() or fstat() saw.
InputResult<std::uint64_t> judge(const struct stat& st, InputKind kind) {
    if (!S_ISREG(st.st_mode)) return refuse(fmt::format("不是普通文件（{}），未读取", kind_of(st.st_mode)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > input_cap_bytes(kind)) return refuse(too_large_text(kind));
    return size;
}

}  // namespace

std::uint64_t input_cap_bytes(InputKind kind) noexcept {
    switch (kind) {
        // a 500-page book is about 1 MB of text; the text box holds the whole import
        case InputKind::text_import: return 32 * kMiB;
        // a .docx keeps its pictures, so a long illustrated one runs to hundreds of MB
        case InputKind::document: return 512 * kMiB;
        // read into memory whole; ten minutes of 48 kHz stereo WAV is about 110 MB
        case InputKind::audio: return 256 * kMiB;
        // a 50-megapixel photo is 150 MB even as BMP
        case InputKind::image: return 256 * kMiB;
        // streamed by FFmpeg or the media route, never held whole: hours of video
        case InputKind::media: return 64 * kGiB;
    }
    return 0;
}

InputResult<std::uint64_t> check_input_file(const std::filesystem::path& path, InputKind kind) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return system_failure(errno);
    return judge(st, kind);
}

InputResult<InputFile> open_input_file(const std::filesystem::path& path, InputKind kind) {
    if (auto checked = check_input_file(path, kind); !checked) return std::unexpected(std::move(checked.error()));
    // O_NONBLOCK: a pipe put in place since the check must not hold the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return system_failure(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return system_failure(errno);
    auto size = judge(st, kind);
    if (!size) return std::unexpected(std::move(size.error()));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return system_failure(errno);
    return InputFile{std::move(fd), *size};
}

InputResult<std::string> read_input_file(const std::filesystem::path& path, InputKind kind) {
    auto file = open_input_file(path, kind);
    if (!file) return std::unexpected(std::move(file.error()));
    const std::uint64_t cap = input_cap_bytes(kind);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(file->size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file->fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        if (bytes.size() + static_cast<std::size_t>(n) > cap) return refuse(too_large_text(kind));
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

Error input_error(std::string context, InputFailure failure) {
    if (failure.refused) return Error(context + "：" + failure.error.message());
    return Error(std::move(context), std::move(failure.error));
}

}  // namespace tavro
