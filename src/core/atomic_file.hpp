#pragma once
// Replacing a file so that readers only ever see the old or the new content.

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/error.hpp"

namespace tavro {

// Writes `bytes` to a new temporary file in the target's folder (a short name
// of fixed length, so any legal final name works), flushes it to
// disk and renames it over `path`. A crash or a failed write therefore never
// leaves half a file under the final name (a half-written data file would
// later read as invalid and be replaced by an empty one). An existing target
// keeps its permission bits. The folder must exist. On failure the temporary
// file is removed and the error's message is the OS text,
// "<system message> (os error N)".
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same for content that `fill` writes itself (a body streamed from the
// network): `fill` gets the path of the new, empty temporary file, writes and
// checks it, and only when it succeeds is the file flushed and renamed over
// `path`. When it fails, or the rename does, the temporary file is removed
// and nothing changes at `path`; `fill`'s error is answered as it is.
Status replace_file_atomically(const std::filesystem::path& path,
                               const std::function<Status(const std::filesystem::path& temp)>& fill);

}  // namespace tavro
