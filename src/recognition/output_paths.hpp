#pragma once
// Output files of the recognition batches live beside their input: the same
// path with the extension replaced ("clip.final.mp4" gives "clip.final.srt").
// Paths here are texts as the page shows and sends them.

#include <string>
#include <string_view>

namespace tavro {

// `path` with the text after the last '.' of its file name replaced by
// `extension`; a name without an extension (by file_extension's rule) gets
// "." + `extension` appended.
std::string with_extension(std::string_view path, std::string_view extension);

// Whether a metadata query of the path succeeds (links followed): a folder
// named "clip.srt" counts, a dangling link does not.
bool output_exists(std::string_view path);

// Whether a run still has to write an output: it is asked for, and either
// the run overwrites or the output is not there yet.
bool output_needed(bool wanted, bool overwrite, std::string_view path);

}  // namespace tavro
