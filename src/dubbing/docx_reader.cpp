/*
 * Pulls the readable text out of a .docx. read_docx_text opens the file, finds the
 * word/document.xml entry of the zip with libarchive, inflates it under a byte limit, checks that
 * it is UTF-8 and hands it to scan_docx_xml. The scanner walks the XML byte by byte without a
 * parser. It keeps characters only between w:t tags, turns paragraph tags, breaks and tabs into
 * line breaks, decodes the five predefined entities, and gives up once its output passes a
 * character limit.
 */
#include "dubbing/docx_reader.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/input_file.hpp"
#include "core/text.hpp"

namespace tavro {

namespace {

constexpr std::string_view kDocumentEntry = "word/document.xml";

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Matches a tag name only when it is whole: "w:t" matches "w:t" and "w:t xml:space=\"preserve\""
// but not "w:tab" or "w:tbl", and "w:p" does not match "w:pPr".
bool starts_with_word(std::string_view tag, std::string_view name) {
    return tag == name || (tag.size() > name.size() && tag.starts_with(name) && tag[name.size()] == ' ');
}

// Gives the byte length of a UTF-8 sequence from its lead byte, so 0xE4 gives 3; the scanner only
// calls it at lead bytes of valid UTF-8.
std::size_t utf8_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

void append_entity(std::string& out, std::string_view entity) {
    if (entity == "&lt;") out += '<';
    else if (entity == "&gt;") out += '>';
    else if (entity == "&amp;") out += '&';
    else if (entity == "&quot;") out += '"';
    else if (entity == "&apos;") out += '\'';
    else out += entity;  // numeric references and other names stay as written
}

// Unicode scalar values in valid UTF-8: every byte but continuation bytes.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::optional<std::string> scan_docx_xml(std::string_view xml, std::size_t max_chars) {
    std::string out;
    std::size_t chars = 0;
    bool in_text = false;
    // Adds at most one line break for a run of paragraph tags and none at the start, so
    // "<w:p>…A…</w:p><w:p>" yields "A\n".
    auto paragraph_end = [&] {
        if (!out.empty() && out.back() != '\n') {
            out += '\n';
            ++chars;
        }
    };
    std::size_t pos = 0;
    while (pos < xml.size()) {
        const char c = xml[pos];
        if (c == '<') {
            // A tag with no closing '>' takes the rest of the input.
            const std::size_t close = xml.find('>', pos + 1);
            const std::size_t end = close == std::string_view::npos ? xml.size() : close;
            const std::string_view tag = trim(xml.substr(pos + 1, end - pos - 1));
            pos = close == std::string_view::npos ? xml.size() : close + 1;
            if (starts_with_word(tag, "w:t")) {
                in_text = true;
            } else if (tag == "/w:t") {
                in_text = false;
            } else if (starts_with_word(tag, "w:p") || tag == "/w:p") {
                paragraph_end();
            } else if (starts_with_word(tag, "w:br") || starts_with_word(tag, "w:tab") || tag == "w:br/" ||
                       tag == "w:tab/") {
                // the empty-element forms without a space are the common ones
                out += '\n';
                ++chars;
            }
            // The limit is checked after each tag and after each character or entity, so the
            // output can only grow one step past max_chars.
            if (chars > max_chars) return std::nullopt;
            continue;
        }
        // The length is clamped so a sequence cut off at the end never steps past the input.
        const std::size_t len = std::min(utf8_length(static_cast<unsigned char>(c)), xml.size() - pos);
        // Outside w:t, characters are skipped one sequence at a time and never reach the output.
        if (!in_text) {
            pos += len;
            continue;
        }
        if (c == '&') {
            // the buffer ends after ";", once it holds more than 10 bytes, or at the end
            std::size_t end = pos + 1;
            // Takes bytes up to and including ';', at most 11 of them, so "&amp;x" gives "&amp;",
            // which is decoded to '&'.
            while (end < xml.size() && end - pos <= 10 && xml[end - 1] != ';')
                end += std::min(utf8_length(static_cast<unsigned char>(xml[end])), xml.size() - end);
            const std::size_t before = out.size();
            append_entity(out, xml.substr(pos, end - pos));
            // Counts what was actually appended: 1 for a decoded entity, and 8 for "&#20013;",
            // which stays as written.
            chars += char_count(std::string_view(out).substr(before));
            pos = end;
        } else {
            out.append(xml.substr(pos, len));
            ++chars;
            pos += len;
        }
        if (chars > max_chars) return std::nullopt;
    }
    return out;
}

Result<std::string> read_docx_text(const std::filesystem::path& path) {
    auto file = open_input_file(path, InputKind::document);
    if (!file) return std::unexpected(input_error("打开 docx 失败 " + path_display(path), std::move(file.error())));
    const int fd = file->fd.get();

    // Owning the handle frees it with archive_read_free on every return below.
    std::unique_ptr<archive, ArchiveCloser> zip(archive_read_new());
    if (!zip) return fail("解析 docx 失败");
    archive_read_support_format_zip_seekable(zip.get());
    // Reads through the descriptor that is already open, in 64 KiB blocks.
    if (archive_read_open_fd(zip.get(), fd, 64 * 1024) != ARCHIVE_OK) {
        const char* reason = archive_error_string(zip.get());
        return fail("解析 docx 失败", Error(reason ? reason : "not a zip archive"));
    }

    archive_entry* entry = nullptr;
    while (true) {
        const int rc = archive_read_next_header(zip.get(), &entry);
        if (rc == ARCHIVE_EOF) return fail("docx 缺少 word/document.xml");
        // Only results below ARCHIVE_WARN (failed or fatal) stop the search; a header warning is
        // let through.
        if (rc < ARCHIVE_WARN) {
            const char* reason = archive_error_string(zip.get());
            return fail("解析 docx 失败", Error(reason ? reason : "damaged zip directory"));
        }
        const char* name = archive_entry_pathname_utf8(entry);
        // The raw name is the fallback when no UTF-8 form is available.
        if (!name) name = archive_entry_pathname(entry);
        if (name && std::string_view(name) == kDocumentEntry) break;
    }
    if (archive_entry_is_encrypted(entry)) return fail("docx 缺少 word/document.xml", Error("entry is encrypted"));
    // The central directory's size: a bomb is refused before anything is inflated.
    if (archive_entry_size_is_set(entry) &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > kMaxDocumentXmlBytes) {
        return fail(std::string(kDocumentXmlTooLargeText),
                    Error("the archive declares " + std::to_string(archive_entry_size(entry)) + " bytes"));
    }

    std::string xml;
    char buffer[64 * 1024];
    while (true) {
        const la_ssize_t n = archive_read_data(zip.get(), buffer, sizeof buffer);
        // Zero marks the end of the entry's data.
        if (n == 0) break;
        if (n < 0) {
            // a CRC mismatch is ARCHIVE_WARN: every negative result fails
            const char* reason = archive_error_string(zip.get());
            return fail("读取 document.xml 失败", Error(reason ? reason : "read error"));
        }
        // a declared size that lied: the inflated data itself is counted too
        if (xml.size() + static_cast<std::size_t>(n) > kMaxDocumentXmlBytes)
            return fail(std::string(kDocumentXmlTooLargeText), Error("inflated past the declared size"));
        xml.append(buffer, static_cast<std::size_t>(n));
    }
    // The scanner steps by UTF-8 lead bytes, so any other input is refused first.
    if (!is_valid_utf8(xml)) return fail("读取 document.xml 失败", Error("not UTF-8"));
    auto text = scan_docx_xml(xml);
    if (!text) return fail(std::string(kDocxTextTooLongText));
    return std::move(*text);
}

}  // namespace tavro
