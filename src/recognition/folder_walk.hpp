#pragma once
// The recursive walk under the folders a user lists for a recognition scan.
//
// It recurses by hand, one directory_iterator per folder with error codes:
// std::filesystem::recursive_directory_iterator ends the whole walk when one
// subfolder vanishes before it is entered (measured with GCC 12), which would
// silently drop every sibling folder after it.

#include <filesystem>
#include <functional>

namespace tavro {

struct WalkHooks {
    // Called with each folder just before it is opened (tests remove one here
    // to reach the vanished-folder path; CI runs as root, so chmod cannot).
    std::function<void(const std::filesystem::path& folder)> before_folder;
};

// Calls `found` for every plain file at or below `root`, each as `root`
// joined with the names below it. The root itself is followed when it is a
// link; links found below it (to files or folders) are neither listed nor
// followed. A root that is a plain file yields itself; a root that cannot be
// queried yields nothing. Entries that cannot be read are skipped with
// whatever lies below them. No order is promised.
void walk_plain_files(const std::filesystem::path& root,
                      const std::function<void(const std::filesystem::path&)>& found,
                      const WalkHooks& hooks = {});

}  // namespace tavro
