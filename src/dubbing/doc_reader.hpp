#pragma once
// The text of a legacy Word .doc file, through the first converter found on
// the search path: antiword, catdoc, then LibreOffice headless.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace tavro {

struct DocReaderOptions {
    // Where converters are looked for; this process's PATH when empty.
    std::optional<std::string> search_path;
    // A converter still running after this is killed (it can hang on a
    // damaged file, and LibreOffice on a dialog nobody sees).
    std::chrono::milliseconds timeout = std::chrono::minutes(2);
};

// Errors (outermost messages):
//  "读取 .doc 失败：{refusal}" when the path names no regular file or too large a one
//  "读取 .doc 失败：未安装 antiword、catdoc 或 LibreOffice，无法读取 .doc 文件"
//  "启动 {converter} 读取 .doc 失败"
//  "读取 .doc 失败：{first 300 characters of the converter's trimmed stderr}"
//  "读取 .doc 失败：{converter} 超过 {n} 秒未结束，已停止"
Result<std::string> read_doc_text(const std::filesystem::path& path, const DocReaderOptions& options = {});

}  // namespace tavro
