#pragma once
// File helpers of the stand-in service's data folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::standin {

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes through a temporary file beside `path` and a rename, so readers
// never see half a file. Returns an error text, empty on success.
std::string write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// 32 random lower-case hexadecimal digits.
std::string random_hex_id();

}  // namespace tavro::standin
