#pragma once
// The private temporary folder of one recognition run (core/private_temp_dir:
// mode 0700, its owner in its name), so no other local user can plant a file
// or link under the predictable names used inside it; removed with its
// contents when the value dies.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace tavro {

class RunFolder {
public:
    // A new folder "<prefix><owner>.XXXXXX" under `parent` (the system's
    // temporary folder when empty). The error is the system's text.
    static Result<RunFolder> create(std::string_view prefix, const std::filesystem::path& parent = {});

    RunFolder(RunFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    RunFolder& operator=(RunFolder&&) = delete;
    RunFolder(const RunFolder&) = delete;
    ~RunFolder();

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    explicit RunFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace tavro
