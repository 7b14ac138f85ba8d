/*
 * Derives output paths as text and tests existence with stat, so output_needed holds when the
 * output is wanted and either overwrite is on or stat fails.
 */
#include "recognition/output_paths.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "core/file_utils.hpp"

namespace tavro {

std::string with_extension(std::string_view path, std::string_view extension) {
    std::string out(path);
    // Trailing separators and "." steps are not part of the file name.
    while (out.size() > 1 && (out.ends_with('/') || out.ends_with("/."))) out.resize(out.size() - (out.ends_with('/') ? 1 : 2));
    // "clip.final.mp4" with "srt" gives "clip.final.srt", and "notes" gives "notes.srt".
    if (file_extension(std::filesystem::path(out))) out.resize(out.rfind('.') + 1);
    else out += '.';
    out += extension;
    return out;
}

bool output_exists(std::string_view path) {
    const std::string text(path);
    struct stat st {};
    return ::stat(text.c_str(), &st) == 0;
}

bool output_needed(bool wanted, bool overwrite, std::string_view path) {
    return wanted && (overwrite || !output_exists(path));
}

}  // namespace tavro
