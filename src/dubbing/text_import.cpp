/*
 * Reads a document the user picked as plain text. The extension chooses a decoder or reader, and
 * each result has its line ends rewritten to LF before it goes back to the page as text, or as the
 * failure's message.
 */
#include "dubbing/text_import.hpp"

#include "core/input_file.hpp"
#include "core/text.hpp"
#include "dubbing/doc_reader.hpp"
#include "dubbing/docx_reader.hpp"
#include "dubbing/text_decode.hpp"

namespace tavro {

std::string text_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return "";
    const std::size_t dot = name.rfind('.');
    // dot == 0 rules out a name that starts with its only dot, so ".txt" has no extension;
    // "Notes.TXT" gives "txt" and "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0) return "";
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (!is_valid_utf8(extension)) return "";
    return ascii_lower(extension);
}

std::string normalize_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // A CR followed by LF is consumed as one line end, so "a\r\r\nb" becomes "a\n\nb".
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

Result<std::string> read_text_document(const std::filesystem::path& path, const DocReaderOptions& doc_options) {
    const std::string extension = text_extension(path);
    Result<std::string> text;
    // The extension is checked before anything is read, and a read failure keeps its cause,
    // wrapped under a message that names the path.
    if (extension == "txt" || extension == "md" || extension == "markdown") {
        auto bytes = read_input_file(path, InputKind::text_import);
        if (!bytes) return std::unexpected(input_error("读取文件失败 " + path_display(path), std::move(bytes.error())));
        text = decode_text_bytes(*bytes);
    } else if (extension == "docx") {
        text = read_docx_text(path);
    } else if (extension == "doc") {
        text = read_doc_text(path, doc_options);
    } else {
        return fail("不支持的文件类型：." + extension);
    }
    if (!text) return text;
    return normalize_line_ends(*text);
}

std::expected<std::string, std::string> import_text_file_job(const std::string& path) {
    return to_text_result(read_text_document(std::filesystem::path(path)));
}

std::expected<std::string, std::string> import_text_file(const AppHandle&, std::string path) {
    return import_text_file_job(path);
}

}  // namespace tavro
