/*
 * Captures how this process was started, then replaces the process with that same command.
 * exec_restart marks every descriptor above the standard three close-on-exec and then calls execv,
 * so those descriptors go away only if the new image starts; if execv fails it returns, and they
 * stay usable.
 */
#include "shell/restart.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/text.hpp"

namespace tavro {

namespace fs = std::filesystem;

RestartTarget RestartTarget::of_this_process() {
    RestartTarget target;
    std::error_code ec;
    target.executable = fs::read_symlink("/proc/self/exe", ec);
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    // cmdline holds NUL-terminated arguments: "a\0b\0" yields "a" and "b", and the final NUL ends
    // the loop without adding an empty argument.
    while (start < cmdline.size()) {
        const auto end = cmdline.find('\0', start);
        target.args.push_back(cmdline.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Keeps argv[0] present even when cmdline was empty.
    if (target.args.empty()) target.args.push_back(target.executable.string());
    return target;
}

std::string exec_restart(const RestartTarget& target) {
    if (target.executable.empty()) return "the program's path is unknown";
    // The log file, the database, the media route's socket and whatever the
    // libraries opened must not leak into the new process.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // kernels before 5.11
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
            const int fd = std::atoi(entry.path().filename().c_str());
            // fd > 2 spares the standard three; a descriptor closed in the meantime fails F_GETFD
            // and is skipped.
            const int flags = fd > 2 ? ::fcntl(fd, F_GETFD) : -1;
            if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    std::vector<char*> argv;
    for (const auto& a : target.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(target.executable.c_str(), argv.data());
    // Reached only when execv failed.
    return os_error_text(errno);
}

}  // namespace tavro
