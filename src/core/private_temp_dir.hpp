#pragma once
// A private folder (0700, unique name) for a download: nobody else can plant
// or swap a file in it between download, verification and use. Removed with
// its contents when the value dies.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace tavro {

class PrivateTempDir {
public:
    // A new folder "<prefix>XXXXXX" in `parent` (the system's temporary
    // folder when empty). Error: "创建临时文件失败" with the system's text.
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
