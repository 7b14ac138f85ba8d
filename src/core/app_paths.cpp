#include "core/app_paths.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace tavro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDataFolder = "data";
constexpr const char* kDbFile = "tavrotts_tasks.db";
constexpr const char* kOutputFolder = "tts_output";

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;  // the query failing (missing, unreachable) counts as absent
}

// Moves without ever replacing a file that appeared at `to` in the meantime.
void move_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) return;
    // File systems without RENAME_NOREPLACE: a plain rename after the check.
    std::error_code ec;
    fs::rename(from, to, ec);
}

}  // namespace

fs::path exe_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path();
    fs::path cwd = fs::current_path(ec);
    if (!ec) return cwd;
    return ".";
}

fs::path data_dir_in(const fs::path& exe_folder) {
    fs::path dir = exe_folder / kDataFolder;
    std::error_code ec;
    fs::create_directories(dir, ec);  // a failure shows up later, when the database cannot be opened
    return dir;
}

fs::path data_dir() { return data_dir_in(exe_dir()); }

AppPaths app_paths_in(const fs::path& exe_folder) {
    const fs::path data = data_dir_in(exe_folder);
    AppPaths paths{data / kDbFile, data / kOutputFolder};
    const fs::path legacy = exe_folder / kDbFile;
    if (!entry_exists(paths.db_path) && entry_exists(legacy)) move_no_replace(legacy, paths.db_path);
    return paths;
}

AppPaths app_paths() { return app_paths_in(exe_dir()); }

}  // namespace tavro
