#pragma once
// Which local files the page may load through the media route: everything
// under data/tts_output, and the files and folders the user picked in a
// dialog during this run. Anything else stays unreadable to the page.

#include <filesystem>
#include <mutex>
#include <vector>

namespace tavro {

class MediaScope {
public:
    enum class Verdict { allowed, outside, missing };

    // A folder whose whole subtree may be served.
    void allow_tree(const std::filesystem::path& folder);
    // One picked path: a folder allows its subtree, a file only itself.
    void allow_picked(const std::filesystem::path& path);

    // Symlinks are resolved first, so a link inside an allowed folder that
    // points elsewhere is judged by where it points.
    Verdict check(const std::filesystem::path& path) const;

private:
    struct Root {
        std::filesystem::path path;
        bool subtree;
    };
    void add(const std::filesystem::path& path, bool subtree);
    bool covers(const std::filesystem::path& normal) const;  // mutex held

    mutable std::mutex mutex_;
    std::vector<Root> roots_;
};

}  // namespace tavro
