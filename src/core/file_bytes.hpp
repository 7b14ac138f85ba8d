#pragma once
// Reading a whole file into memory, with the system's reason on failure.

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace tavro {

// The file's bytes. The error's message is the system text
// ("<message> (os error N)"), e.g. for a folder "Is a directory (os error 21)".
Result<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace tavro
