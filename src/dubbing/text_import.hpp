#pragma once
// import_text_file: a .txt, .md, .markdown, .docx or .doc file as plain text
// for the dubbing text box. Line ends become LF; nothing is trimmed.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "dubbing/doc_reader.hpp"

namespace tavro {

// The ASCII-lower-cased text after the last "." of the file name; empty for
// "notes", ".txt", "a.", "..", a path without a file name, or an extension
// that is not valid UTF-8.
std::string text_extension(const std::filesystem::path& path);

// CR LF -> LF, then every remaining CR -> LF.
std::string normalize_line_ends(std::string_view text);

// By extension: txt/md/markdown are read and decoded, docx and doc go to
// their readers, anything else fails with "不支持的文件类型：.{ext}" before
// the file is touched. `doc_options` tells where the .doc converters are.
Result<std::string> read_text_document(const std::filesystem::path& path, const DocReaderOptions& doc_options = {});

// The job body (run on a blocking-pool thread): the text, or the outermost
// message of the failure.
std::expected<std::string, std::string> import_text_file_job(const std::string& path);

// Command import_text_file {path}: runs the job on the calling thread. The
// dispatcher calls it on a thread of its own and answers "导入中断：{}" when
// it does not complete (Interruption::Import of the job runner).
std::expected<std::string, std::string> import_text_file(const AppHandle& app, std::string path);

}  // namespace tavro
