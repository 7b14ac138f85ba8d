#pragma once
// Reading whole files, and keeping a damaged data file before it is replaced.

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace tavro {

// The whole content of a file. A folder fails at the first read (EISDIR).
// The error's message is the OS text, "<system message> (os error N)".
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// Renames `path` to "<path>.bak-<Unix milliseconds>" so that what a file
// that could not be used still holds is not lost when it is replaced.
// Answers the backup's path; the error's message is the OS text.
Result<std::filesystem::path> keep_as_backup(const std::filesystem::path& path);

}  // namespace tavro
