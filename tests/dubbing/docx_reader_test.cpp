#include "dubbing/docx_reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace tavro {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes a zip with libarchive; `stored` keeps entry data uncompressed so a
// test can patch its bytes.
void write_zip(const std::filesystem::path& path, const Entries& entries, bool stored) {
    archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    if (stored) archive_write_set_options(zip, "zip:compression=store");
    ASSERT_EQ(archive_write_open_filename(zip, path.c_str()), ARCHIVE_OK);
    for (const auto& [name, data] : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        ASSERT_EQ(archive_write_header(zip, entry), ARCHIVE_OK);
        ASSERT_EQ(archive_write_data(zip, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
        archive_entry_free(entry);
    }
    archive_write_close(zip);
    archive_write_free(zip);
}

std::string document(std::string_view body) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") +
           R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
           std::string(body) + "</w:body></w:document>";
}

TEST(DocxScanner, LiteralScanRules) {
    struct Case {
        const char* xml;
        const char* expected;
    };
    const Case cases[] = {
        {"<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:t>World</w:t></w:r></w:p>", "Hello\nWorld\n"},
        // empty paragraphs leave no blank line, and none leads the text
        {"<w:p></w:p><w:p><w:t>Hello</w:t></w:p><w:p></w:p><w:p/><w:p w:rsidR=\"1\"></w:p><w:p><w:t>World</w:t></w:p>",
         "Hello\nWorld\n"},
        // breaks and tabs always add LF, also at the start and twice in a row
        {"<w:br w:type=\"page\"/><w:p><w:t>A</w:t></w:p>", "\nA\n"},
        {"<w:t>A</w:t><w:br/><w:br/><w:t>B</w:t>", "A\n\nB"},
        {"<w:t>a</w:t><w:tab/><w:t>b</w:t><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs>", "a\nb\n"},
        // w:tbl, w:tblPr, w:tc and w:t/ are not text or break elements
        {"<w:tbl><w:tblPr/><w:tc><w:t/>x<w:t xml:space=\"preserve\"> y </w:t></w:tc></w:tbl>", " y "},
        // only text inside w:t counts
        {"<w:instrText>PAGE</w:instrText><w:t>z</w:t>tail", "z"},
        // five named entities are decoded; everything else stays as written
        {"<w:t>a&amp;b &lt;&gt;&quot;&apos; &#x4E2D; &nbsp;</w:t>", "a&b <>\"' &#x4E2D; &nbsp;"},
        // the entity buffer stops after more than 10 bytes and never reads tags
        {"<w:t>&abcdefghijklmnop;</w:t>", "&abcdefghijklmnop;"},
        {"<w:t>a&b</w:t><w:t>c</w:t>", "a&b</w:t><w:t>c"},
        {"<w:t>end&am", "end&am"},
        // whitespace inside the tag is trimmed before comparing
        {"< w:t >x</w:t >", "x"},
        {"<w:t>中文<unclosed", "中文"},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_docx_xml(c.xml).value_or("(too long)"), c.expected) << c.xml;
}

TEST(ReadDocxText, ReadsTheMainPartOfADeflatedArchive) {
    test::TempDir dir;
    const auto path = dir / "report.docx";
    write_zip(path,
              {{"[Content_Types].xml", "<Types/>"},
               {"word/document.xml", document("<w:p><w:r><w:t>你好</w:t></w:r></w:p><w:p><w:r><w:t>World</w:t></w:r></w:p>")}},
              false);
    auto text = read_docx_text(path);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "你好\nWorld\n");
}

TEST(ReadDocxText, Failures) {
    test::TempDir dir;
    const std::string xml = document("<w:p><w:t>checksum guarded text</w:t></w:p>");

    const auto missing_file = dir / "missing.docx";
    const auto not_zip = dir / "not_zip.docx";
    test::write_file(not_zip, "this is plain text, not an archive");
    const auto no_entry = dir / "no_entry.docx";
    write_zip(no_entry, {{"word/other.xml", xml}, {"word/document.xml.bak", xml}}, false);
    const auto utf16 = dir / "utf16.docx";
    write_zip(utf16, {{"word/document.xml", std::string("\xFF\xFE<\0w\0:\0t\0>\0", 12)}}, false);

    // a flipped byte inside a stored entry: the CRC-32 no longer matches
    const auto flipped = dir / "flipped.docx";
    write_zip(flipped, {{"word/document.xml", xml}}, true);
    std::string bytes = test::read_file(flipped);
    const auto at = bytes.find("checksum guarded");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'C';
    test::write_file(flipped, bytes);

    // the encryption bit set in the local and the central header
    const auto encrypted = dir / "encrypted.docx";
    write_zip(encrypted, {{"word/document.xml", xml}}, true);
    bytes = test::read_file(encrypted);
    for (std::size_t pos = 0; (pos = bytes.find("PK\x03\x04", pos)) != std::string::npos; pos += 4) bytes[pos + 6] |= 1;
    for (std::size_t pos = 0; (pos = bytes.find("PK\x01\x02", pos)) != std::string::npos; pos += 4) bytes[pos + 8] |= 1;
    test::write_file(encrypted, bytes);

    const auto fifo = dir / "pipe.docx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const std::pair<std::filesystem::path, std::string> cases[] = {
        {missing_file, "打开 docx 失败 " + missing_file.string()},
        {dir.path(), "打开 docx 失败 " + dir.path().string() + "：不是普通文件（文件夹），未读取"},
        {fifo, "打开 docx 失败 " + fifo.string() + "：不是普通文件（管道），未读取"},
        {not_zip, "解析 docx 失败"},
        {no_entry, "docx 缺少 word/document.xml"},
        {encrypted, "docx 缺少 word/document.xml"},
        {flipped, "读取 document.xml 失败"},
        {utf16, "读取 document.xml 失败"},
    };
    for (const auto& [path, message] : cases) {
        auto text = read_docx_text(path);
        ASSERT_FALSE(text) << path;
        EXPECT_EQ(text.error().message(), message) << path;
    }
}

TEST(DocxScanner, StopsOnceTheTextPassesItsLimit) {
    EXPECT_EQ(scan_docx_xml("<w:t>中文ab</w:t>", 4), "中文ab");
    EXPECT_EQ(scan_docx_xml("<w:t>中文abc</w:t>", 4), std::nullopt);
    EXPECT_EQ(scan_docx_xml("<w:t>a&amp;b</w:t><w:br/><w:br/>", 4), std::nullopt);
    EXPECT_EQ(scan_docx_xml("<w:t>&#x4E2D;</w:t>", 7), std::nullopt);  // an entity kept as written counts whole
}

// Compressed bombs, made here: a few hundred kilobytes that would inflate
// past the limits. Each is refused with the limit's own message.
TEST(ReadDocxText, BombsAreRefusedNamingTheLimit) {
    test::TempDir dir;
    std::string huge_xml = document("<w:p><w:t>");
    huge_xml.append(kMaxDocumentXmlBytes + (1 << 20), 'a');
    huge_xml += "</w:t></w:p>";

    const auto declared = dir / "declared.docx";
    write_zip(declared, {{"word/document.xml", huge_xml}}, false);

    // the same archive with the sizes in both headers claiming 1000 bytes
    const auto lying = dir / "lying.docx";
    std::string bytes = test::read_file(declared);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    for (std::size_t pos = 0; (pos = bytes.find("PK\x03\x04", pos)) != std::string::npos; pos += 4) put32(pos + 22, 1000);
    for (std::size_t pos = 0; (pos = bytes.find("PK\x01\x02", pos)) != std::string::npos; pos += 4) put32(pos + 24, 1000);
    test::write_file(lying, bytes);

    // within the XML limit, past the text limit: 100 MB of "&amp;" would do the same
    const auto many_chars = dir / "many_chars.docx";
    std::string amps = document("<w:p><w:t>");
    for (std::size_t i = 0; i <= kMaxDocxTextChars; ++i) amps += "&amp;";
    amps += "</w:t></w:p>";
    write_zip(many_chars, {{"word/document.xml", amps}}, false);
    huge_xml.clear();
    amps.clear();

    const std::pair<std::filesystem::path, std::string_view> cases[] = {
        {declared, kDocumentXmlTooLargeText},
        {lying, kDocumentXmlTooLargeText},
        {many_chars, kDocxTextTooLongText},
    };
    for (const auto& [path, message] : cases) {
        EXPECT_LT(std::filesystem::file_size(path), 1u << 20) << path;
        auto text = read_docx_text(path);
        ASSERT_FALSE(text) << path;
        EXPECT_EQ(text.error().message(), message) << path << text.error().chain();
    }
}

}  // namespace
}  // namespace tavro
