#include "core/ffmpeg_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/build_config.hpp"
#include "core/text.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// The program's folder and up to five parents.
constexpr int kExeFolderLimit = 6;

// A folder or a non-executable file named "ffmpeg" must not count: the
// component folder <exe>/ffmpeg itself sits where one candidate points, and
// reporting it would shadow a good ffmpeg on PATH.
bool is_executable_file(const fs::path& candidate) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) return false;
    return ::access(candidate.c_str(), X_OK) == 0;
}

std::optional<fs::path> current_exe_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

std::optional<fs::path> current_dir() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    return cwd;
}

std::optional<std::string> path_variable() {
    const char* value = std::getenv("PATH");
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

const std::string& default_ffmpeg_package_url() {
    static const std::string url(build_config::kDefaultFfmpegPackageUrl);
    return url;
}

std::optional<fs::path> find_ffmpeg_from(const std::optional<fs::path>& exe_dir, const std::optional<fs::path>& cwd,
                                         const std::optional<std::string>& path_env) {
    std::vector<fs::path> candidates;
    if (exe_dir && !exe_dir->empty()) {
        fs::path folder = *exe_dir;
        for (int i = 0; i < kExeFolderLimit; ++i) {
            candidates.push_back(folder / "ffmpeg" / "bin" / "ffmpeg");
            candidates.push_back(folder / "ffmpeg" / "ffmpeg");
            candidates.push_back(folder / "ffmpeg");
            if (!folder.has_parent_path() || folder.parent_path() == folder) break;
            folder = folder.parent_path();
        }
    }
    if (cwd && !cwd->empty()) {
        // no bare <cwd>/ffmpeg: only the component layouts count there
        candidates.push_back(*cwd / "ffmpeg" / "bin" / "ffmpeg");
        candidates.push_back(*cwd / "ffmpeg" / "ffmpeg");
    }
    for (const auto& candidate : candidates)
        if (is_executable_file(candidate)) return candidate;

    if (!path_env) return std::nullopt;
    std::string_view rest = *path_env;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        // An empty or relative entry means "relative to wherever the program
        // was started", which would run any ffmpeg lying there: skip them.
        if (!entry.empty() && entry.front() == '/') {
            fs::path candidate = fs::path(entry) / "ffmpeg";
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<fs::path> find_ffmpeg() { return find_ffmpeg_from(current_exe_dir(), current_dir(), path_variable()); }

FfmpegStatus check_ffmpeg() {
    FfmpegStatus status;
    if (auto found = find_ffmpeg()) {
        status.installed = true;
        status.path = path_display(*found);
    }
    status.download_url = default_ffmpeg_package_url();
    return status;
}

}  // namespace tavro
