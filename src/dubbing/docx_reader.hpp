#pragma once
// The text of a .docx file: its word/document.xml scanned literally (no XML
// parser) for text runs, paragraph ends, breaks and tabs.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavro {

// Limits on what an import may grow to, so that a small compressed file
// cannot take minutes and gigabytes. A 500-page book is about 1.5 million
// characters, and its document.xml, verbose as Word writes it, about 10 to
// 30 MB; both limits leave several times that.
inline constexpr std::size_t kMaxDocumentXmlBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxDocxTextChars = 10'000'000;
inline constexpr std::string_view kDocumentXmlTooLargeText = "docx 内容过大：word/document.xml 解压后超过 64 MiB 上限";
inline constexpr std::string_view kDocxTextTooLongText = "docx 文字过多：超过 1000 万字上限";

// Errors: "打开 docx 失败 {path}", "解析 docx 失败",
// "docx 缺少 word/document.xml" (missing or encrypted entry),
// kDocumentXmlTooLargeText (by the archive's declared size before anything
// is inflated, or while inflating when the declaration lied),
// "读取 document.xml 失败" (read or checksum error, not UTF-8),
// kDocxTextTooLongText.
Result<std::string> read_docx_text(const std::filesystem::path& path);

// The scanner over the (valid UTF-8) document.xml text; nothing once the
// text grows past `max_chars` characters.
std::optional<std::string> scan_docx_xml(std::string_view xml, std::size_t max_chars = kMaxDocxTextChars);

}  // namespace tavro
