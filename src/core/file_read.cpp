/*
 * Reads whole files through stdio, and moves an unusable file aside under a time-stamped name
 * before it is replaced.
 */
#include "core/file_read.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "core/text.hpp"
#include "core/unix_time.hpp"

namespace tavro {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    // The "e" in the mode sets close-on-exec on the descriptor.
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) return fail(os_error_text(errno));
    std::string bytes;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    // reading a folder fails here (EISDIR), not at fopen
    const int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error != 0) return fail(os_error_text(error));
    return bytes;
}

Result<std::filesystem::path> keep_as_backup(const std::filesystem::path& path) {
    std::filesystem::path backup = path;
    // Appending to the path keeps the full file name: data.json at 12345 ms becomes
    // data.json.bak-12345.
    backup += ".bak-" + std::to_string(unix_millis_now());
    std::error_code ec;
    std::filesystem::rename(path, backup, ec);
    if (ec) return fail(os_error_text(ec));
    return backup;
}

}  // namespace tavro
