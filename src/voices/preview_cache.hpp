#pragma once
// The preview cache: one WAV file per voice and preview text in
// output_dir/preview_cache, named "{voice id}_{hash of the text}.wav".
//
// Voice ids come from the service and from the page. One mapping turns an id
// into a single safe file-name component (preview_cache_id_part); creating,
// finding and deleting previews all go through it, so no id reaches a folder
// outside preview_cache and deletion always matches what was written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavro {

// SipHash-1-3 with an all-zero 128-bit key over the UTF-8 text followed by
// one 0xFF byte.
Result<std::uint64_t> preview_text_hash(std::string_view text);

// The id as it appears in a cache file name: "/", "\", "%", NUL and the other
// control characters as %XX (upper-case hex); every other byte unchanged, so
// ordinary ids keep their own spelling.
std::string preview_cache_id_part(std::string_view voice_id);

// output_dir/preview_cache
std::filesystem::path preview_cache_dir(const std::filesystem::path& output_dir);

// output_dir/preview_cache/"{id part}_{hash as lower-case hex, no leading zeros}.wav".
// Only computes the path. Errors: the hash library failed (its text), or the
// name would leave the cache folder (never for a mapped id; checked anyway).
Result<std::filesystem::path> preview_cache_path(const std::filesystem::path& output_dir, std::string_view voice_id,
                                                 std::string_view text);

// Unlinks the files of the cache folder whose names (lossily decoded) start
// with "{id part}_" and end in ".wav". Folders are never removed, whatever
// their names; failures are ignored, as is a missing folder.
void remove_voice_previews(const std::filesystem::path& output_dir, std::string_view voice_id);

// Unlinks every entry of the cache folder whose name is at least four
// characters long and ends in ".wav" (folders stay). Answers the number of
// matching entries, removed or not.
std::size_t clear_preview_cache(const std::filesystem::path& output_dir);

}  // namespace tavro
