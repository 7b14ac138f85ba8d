#include "recognition/folder_walk.hpp"

#include <system_error>
#include <vector>

namespace tavro {

namespace fs = std::filesystem;

namespace {

void walk_folder(const fs::path& folder, const std::function<void(const fs::path&)>& found, const WalkHooks& hooks) {
    if (hooks.before_folder) hooks.before_folder(folder);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    // Subfolders are walked after this folder is closed, so a deep tree never
    // holds more than one open directory at a time.
    std::vector<fs::path> subfolders;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        // symlink_status: a link is a link here, whatever it points to.
        const fs::file_status st = it->symlink_status(entry_ec);
        if (entry_ec) continue;
        if (fs::is_directory(st)) subfolders.push_back(it->path());
        else if (fs::is_regular_file(st)) found(it->path());
    }
    for (const fs::path& sub : subfolders) walk_folder(sub, found, hooks);
}

}  // namespace

void walk_plain_files(const fs::path& root, const std::function<void(const fs::path&)>& found,
                      const WalkHooks& hooks) {
    if (root.empty()) return;
    std::error_code ec;
    const fs::file_status st = fs::status(root, ec);  // follows a root that is a link
    if (ec) return;
    if (fs::is_regular_file(st)) found(root);
    else if (fs::is_directory(st)) walk_folder(root, found, hooks);
}

}  // namespace tavro
