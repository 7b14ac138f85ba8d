#pragma once
// The program's private temporary folders (downloads, recognition runs, .doc
// conversions): made with mkdtemp (mode 0700, unique name), so nobody else
// can plant or swap a file in one between writing, checking and use; removed
// with their contents when the job that made them ends, however it ends.
//
// A folder's name carries its owner: "<prefix><pid>.<start>.XXXXXX", the
// process id and the process's start time (clock ticks since boot, from
// /proc), which stay the same across the execv of an update's restart and
// differ for a later process that happens to get the same id. A program
// killed before its jobs could clean up leaves its folders behind; the next
// start removes them (remove_orphaned_temp_dirs).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavro {

// A new private folder "<prefix><owner>.XXXXXX" in `parent` (the system's
// temporary folder when empty); the error is the system's text.
Result<std::filesystem::path> make_owned_temp_dir(const std::filesystem::path& parent, std::string_view prefix);

// Removes every folder "tavro_…<pid>.<start>.XXXXXX" in `parent` (the
// system's temporary folder when empty) that this user owns and whose owner
// no longer runs. A folder of a running process, this one included, stays,
// and so does anything named otherwise. Answers how many were removed.
std::size_t remove_orphaned_temp_dirs(const std::filesystem::path& parent = {});

// A private folder for a download, removed when the value dies.
class PrivateTempDir {
public:
    // A new folder (see make_owned_temp_dir). Error: "创建临时文件失败" with
    // the system's text.
    static Result<PrivateTempDir> create(const std::filesystem::path& parent, std::string_view prefix);

    PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    PrivateTempDir& operator=(PrivateTempDir&&) = delete;
    ~PrivateTempDir() { remove(); }

    const std::filesystem::path& path() const { return path_; }
    // Removes the folder now; errors are ignored.
    void remove();

private:
    explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace tavro
