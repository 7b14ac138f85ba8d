#include "core/atomic_file.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tavro {
namespace {

std::unexpected<Error> os_failure(int errnum) { return fail(os_error_text(errnum)); }

// A short name of fixed length whatever the final name is: a final name
// near the 255-byte limit (80 Chinese characters are 240 bytes) would push a
// name built from it past that limit. No other writer picks the same name at
// the same moment; O_EXCL settles any remaining clash.
std::filesystem::path temp_name_for(const std::filesystem::path& path, int attempt) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
    const auto tag = static_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(thread) * 31u) ^
                     static_cast<std::uint64_t>(attempt);
    return path.parent_path() / fmt::format(".tavro-{}-{:016x}.tmp", static_cast<long>(::getpid()), tag);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // the rename has happened; this only hardens it against power loss
    ::fsync(fd);
    ::close(fd);
}

// A new empty file under a temporary name in the target's folder, open for
// writing; -1 with errno set when none could be made.
int create_temp_for(const std::filesystem::path& path, std::filesystem::path& temp) {
    for (int attempt = 0;; ++attempt) {
        temp = temp_name_for(path, attempt);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || attempt >= 100) return fd;
    }
}

// The one way both forms replace a file: a new temporary file beside it
// (keeping an existing target's permission bits), filled by `fill` through
// the open descriptor or its path, flushed, renamed over `path`. On any
// failure the temporary file is removed and `path` is untouched.
Status replace_through(const std::filesystem::path& path,
                       const std::function<Status(int fd, const std::filesystem::path& temp)>& fill) {
    std::filesystem::path temp;
    int fd = create_temp_for(path, temp);
    if (fd < 0) return os_failure(errno);
    auto give_up = [&](int errnum) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return os_failure(errnum);
    };
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        if (::fchmod(fd, existing.st_mode & 07777) != 0) return give_up(errno);
    }
    if (Status filled = fill(fd, temp); !filled) {
        ::close(fd);
        ::unlink(temp.c_str());
        return filled;
    }
    // A `fill` that wrote through its own descriptor wrote the same file, so
    // this flushes that too.
    if (::fsync(fd) != 0) return give_up(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return give_up(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(errno);
    sync_folder(path.parent_path());
    return {};
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    return replace_through(path, [bytes](int fd, const std::filesystem::path&) -> Status {
        if (!write_all(fd, bytes)) return os_failure(errno);
        return {};
    });
}

Status replace_file_atomically(const std::filesystem::path& path,
                               const std::function<Status(const std::filesystem::path& temp)>& fill) {
    return replace_through(path, [&fill](int, const std::filesystem::path& temp) { return fill(temp); });
}

}  // namespace tavro
