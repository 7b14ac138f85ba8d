#pragma once
// A file from outside as FFmpeg is given it. FFmpeg reads a relative name
// against its own working folder and takes names such as "concat:a|b",
// "http:x" or "-x" as protocols or options; an absolute path is neither.
// Only a regular file within the media cap counts as there: a folder fails
// later inside FFmpeg, and a pipe would block it.

#include <filesystem>
#include <string>

#include "core/input_file.hpp"

namespace tavro {

// The absolute path to put after -i. Failures as check_input_file's; a path
// that cannot be made absolute (the working folder is gone) is a system
// failure with its text.
InputResult<std::string> ffmpeg_input(const std::filesystem::path& path);

// The same form without the checks: for a file FFmpeg writes, which need not
// exist yet, and for the program's own files whose checks the caller makes
// (the merge's task files, which must first decode as audio).
Result<std::string> ffmpeg_output(const std::filesystem::path& path);

}  // namespace tavro
