/*
 * Owns a private temporary folder made by make_owned_temp_dir and removes it with all its contents
 * when destroyed, ignoring removal errors.
 */
#include "recognition/run_folder.hpp"

#include <system_error>

#include "core/private_temp_dir.hpp"

namespace tavro {

namespace fs = std::filesystem;

Result<RunFolder> RunFolder::create(std::string_view prefix, const fs::path& parent) {
    auto made = make_owned_temp_dir(parent, prefix);
    if (!made) return std::unexpected(std::move(made.error()));
    return RunFolder(std::move(*made));
}

RunFolder::~RunFolder() {
    // An empty path_ means there is nothing to remove.
    if (path_.empty()) return;
    // remove_all does not follow links inside the folder.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace tavro
