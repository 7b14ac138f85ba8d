#pragma once
// Unpacks a downloaded FFmpeg component package flat into one folder, keeping
// only the program, its shared libraries and its licence text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavro {

// The base name to write when the entry named `name` belongs to the
// component ("ffmpeg", "license.txt", "*.so", "*.so.*", compared without
// regard to case), else nothing. The base name keeps the archive's spelling.
std::optional<std::string> is_ffmpeg_package_entry(std::string_view name);

// Recognises the package by its first bytes (zip, 7z, tar.xz, tar.gz) and
// writes every taken regular-file entry into `target`, creating the folder.
// Each file is written under a temporary name and renamed into place only
// when complete, so a failed unpack never leaves a half-written program.
Status unpack_ffmpeg_package(const std::filesystem::path& package, const std::filesystem::path& target);

}  // namespace tavro
