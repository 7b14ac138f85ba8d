#pragma once
// Files named from outside the program: a path the page sends, or a file a
// folder scan listed. Such a path is opened only when it names a regular file
// (links followed), and read only up to a cap that fits what the file is for.
// A device would otherwise be read without end (/dev/zero), a pipe would block
// its reader until someone writes to it, and a folder is no file to read.
//
// Devices are never opened (opening one can have effects of its own); a pipe
// swapped in after the check still cannot block, because the open does not
// wait and what was opened is checked again.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

namespace tavro {

// What a file is for, which decides how large it may be.
enum class InputKind {
    text_import,  // .txt / .md read whole and decoded for the text box
    document,     // .docx / .doc handed to their readers
    audio,        // reference or draft audio read whole for an upload or a copy
    image,        // an image to crop or to upload for recognition
    media,        // audio or video that FFmpeg converts, or that is copied or played
};

std::uint64_t input_cap_bytes(InputKind kind) noexcept;

// Why a file was not read. `refused`: something is there, but it is no
// regular file or it is past the cap, and nothing was read ("不是普通文件
// （管道），未读取", "文件过大（超过 32 MiB），未读取"). Otherwise the system
// refused (missing, no permission) and `error` holds its text.
struct InputFailure {
    bool refused = false;
    Error error;
};

template <class T>
using InputResult = std::expected<T, InputFailure>;

struct InputFile {
    UniqueFd fd;  // blocking reads, close-on-exec
    std::uint64_t size = 0;
};

// Opens the file for reading once it is known to be a regular file within the cap.
InputResult<InputFile> open_input_file(const std::filesystem::path& path, InputKind kind);

// The whole content; a file that grew past the cap while being read is refused.
InputResult<std::string> read_input_file(const std::filesystem::path& path, InputKind kind);

// For readers that open the path themselves (FFmpeg, a converter, an image
// decoder): what the path names now is a regular file within the cap.
InputResult<std::uint64_t> check_input_file(const std::filesystem::path& path, InputKind kind);

// The failure under a caller's context: a refusal reads "{context}：{reason}"
// (the page shows only the outermost message, and the reason is the news);
// a system failure keeps `context` as its message, the system text as cause.
Error input_error(std::string context, InputFailure failure);

}  // namespace tavro
