#pragma once
// Where FFmpeg is: beside the program (or in one of its parents), in the
// current folder, or on the search path. Looked up afresh on every call so a
// component that was just installed is found by the next caller.

#include <filesystem>
#include <optional>
#include <string>

#include "core/records.hpp"

namespace tavro {

// The compiled-in package address that the status reports and the download
// falls back to.
const std::string& default_ffmpeg_package_url();

// The lookup over explicit inputs: the program's folder, the current folder
// and the value of PATH, each possibly unknown. Only a regular executable file
// counts as found; the path is returned as built (no normalisation).
std::optional<std::filesystem::path> find_ffmpeg_from(const std::optional<std::filesystem::path>& exe_dir,
                                                      const std::optional<std::filesystem::path>& cwd,
                                                      const std::optional<std::string>& path_env);

// The lookup for this process (its executable, cwd and PATH). Never fails.
std::optional<std::filesystem::path> find_ffmpeg();

FfmpegStatus check_ffmpeg();

}  // namespace tavro
