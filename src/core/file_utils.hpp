#pragma once
// Small file services of the page (copy a generated file out, show a file in
// the file manager) and two character/extension helpers of the voice library.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/desktop.hpp"

namespace tavro {

struct CopyFileToArgs {
    std::string src;
    std::string dest;
};
// copy_file_to {src, dest}: copies src onto dest, replacing dest; src must be
// a regular file (links followed), and dest's folder is created only once it
// is known to be one. Errors: "保存失败：<system text or refusal>" when src
// cannot be read or the copy fails, the bare system text when the folder
// cannot be created. src and dest naming the same file succeeds without
// copying (a plain copy would truncate the file first).
std::expected<void, std::string> copy_file(const CopyFileToArgs& args);

// Shows the file or folder at `path` selected in the file manager, falling
// back to opening its parent folder. Errors: "文件不存在" when nothing can be
// found at the path (nothing is launched), "打开资源管理器失败：<text>" when
// neither launch works.
std::expected<void, std::string> reveal_file(const std::string& path, Launcher& launcher);

// "file://" plus the absolute path, each byte outside the RFC 3986 unreserved
// set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute_path);

// White space or one of the listed punctuation marks (ASCII and CJK).
bool is_space_or_punct(char32_t c) noexcept;

// The text after the last '.' of the path's file name, as bytes. None for a
// path without a file name, for "..", for a name without '.' and for a name
// whose only '.' is its first character; "" for a name ending in '.'.
std::optional<std::string> file_extension(const std::filesystem::path& path);

// Whether the extension is valid UTF-8 and, ASCII-lower-cased, one of `set`.
bool extension_in(const std::filesystem::path& path, std::span<const std::string_view> set);

// Whether a path names a video by its extension (ASCII case ignored).
bool is_video_path(const std::filesystem::path& path);

}  // namespace tavro
