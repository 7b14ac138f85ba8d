#pragma once
// The text of a .docx file: its word/document.xml scanned literally (no XML
// parser) for text runs, paragraph ends, breaks and tabs.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavro {

// A word/document.xml larger than this is refused (a zip bomb would
// otherwise be inflated into memory whole).
inline constexpr std::size_t kMaxDocumentXmlBytes = std::size_t{256} << 20;

// Errors: "打开 docx 失败 {path}", "解析 docx 失败",
// "docx 缺少 word/document.xml" (missing or encrypted entry),
// "读取 document.xml 失败" (read or checksum error, too large, not UTF-8).
Result<std::string> read_docx_text(const std::filesystem::path& path);

// The scanner over the (valid UTF-8) document.xml text.
std::string scan_docx_xml(std::string_view xml);

}  // namespace tavro
