/*
 * Tests importing a text file into the page: how the extension is picked from a path, which types
 * are refused before any file access, how plain text is decoded and its line ends made LF, and how
 * failed reads name the path and the reason. Cases are written to a temporary directory. A .doc
 * file is read through an `antiword` script placed in its own bin directory, so no real converter
 * is needed.
 */
#include "dubbing/text_import.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/test_support.hpp"

namespace tavro {
namespace {

// The extension is what follows the last dot of the final name, lowercased only in ASCII (so
// "ÄTXT" gives "Ätxt"). It is empty when the name has no dot, ends in one, or its only dot leads
// it; "..txt" still yields "txt", and an invalid byte gives empty.
TEST(TextImport, ExtensionRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"README.TXT", "txt"}, {"notes.Markdown", "markdown"}, {"report.DOCX", "docx"}, {"/a/b/old.Doc", "doc"},
        {"notes", ""},         {".txt", ""},                   {"a.", ""},               {"..", ""},
        {"dir/", ""},          {"..txt", "txt"},               {"book.rtf", "rtf"},      {"a.tar.GZ", "gz"},
        {"x.\xFF", ""},        {"名字.ÄTXT", "Ätxt"},
    };
    for (const auto& [path, extension] : cases) EXPECT_EQ(text_extension(path), extension) << path;
}

TEST(TextImport, UnsupportedTypesAreRefusedBeforeTheFileIsTouched) {
    const std::pair<const char*, const char*> cases[] = {
        {"/no/such/notes", "不支持的文件类型：."},
        {"/no/such/.txt", "不支持的文件类型：."},
        {"/no/such/a.", "不支持的文件类型：."},
        {"/no/such/book.RTF", "不支持的文件类型：.rtf"},
    };
    // None of these paths exist, so getting the type message and not a read error shows the
    // extension is checked first; an empty extension is reported as a bare ".".
    for (const auto& [path, message] : cases) {
        auto text = import_text_file_job(path);
        ASSERT_FALSE(text) << path;
        EXPECT_EQ(text.error(), message);
    }
}

TEST(TextImport, PlainTextIsDecodedAndLineEndsBecomeLf) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // Covers a UTF-8 mark with CRLF and a lone CR, GBK fallback, LF followed by CR, and UTF-16LE
    // CRLF; in every case only line ends change.
    const Case cases[] = {
        {"README.TXT", "\xEF\xBB\xBF" "a\r\nb\rc\nd", "a\nb\nc\nd"},
        {"gbk.md", "\xC4\xE3\xBA\xC3\r\n\r\n", "你好\n\n"},
        {"notes.Markdown", "# 标题\n\r  ", "# 标题\n\n  "},  // LF CR gives two LF; nothing is trimmed
        {"le.txt", std::string("\xFF\xFE\x60\x4F\x0D\x00\x0A\x00", 8), "你\n"},
    };
    for (const auto& c : cases) {
        test::write_file(dir / c.name, c.bytes);
        auto text = import_text_file_job((dir / c.name).string());
        ASSERT_TRUE(text) << c.name << ": " << text.error();
        EXPECT_EQ(*text, c.expected) << c.name;
    }
}

TEST(TextImport, UnreadableTextFilesNameThePathAsReceived) {
    test::TempDir dir;
    const auto missing = (dir / "missing.txt").string();
    // A default AppHandle is enough here. A missing file gives only the prefix and the path
    // exactly as passed, with no reason appended.
    auto text = import_text_file(AppHandle{}, missing);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "读取文件失败 " + missing);
}

// Only a regular file is read, and only up to the import's cap: a device
// would be read without end, a pipe would hold the import forever.
TEST(TextImport, WhatIsNoRegularFileOrTooLargeIsNotRead) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "folder.txt");
    // The link ends in .txt and points at a device, so the check must follow the link and classify
    // its target.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.txt");
    ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
    test::write_file(dir / "huge.txt", "");
    // One byte past 32 MiB is enough to be refused by size.
    std::filesystem::resize_file(dir / "huge.txt", (std::uintmax_t{32} << 20) + 1);  // sparse, nothing written
    const std::pair<std::string, std::string> cases[] = {
        {"folder.txt", "不是普通文件（文件夹），未读取"},
        {"zero.txt", "不是普通文件（设备），未读取"},
        {"pipe.md", "不是普通文件（管道），未读取"},
        {"huge.txt", "文件过大（超过 32 MiB），未读取"},
    };
    for (const auto& [name, reason] : cases) {
        const std::string path = (dir / name).string();
        auto text = import_text_file(AppHandle{}, path);
        ASSERT_FALSE(text) << name;
        // The reason follows the path after a full-width colon.
        EXPECT_EQ(text.error(), "读取文件失败 " + path + "：" + reason);
    }
}

TEST(TextImport, DocOutputLineEndsAreNormalised) {
    test::TempDir bin, files;
    // The fake converter prints CRLF and CR endings; the upper-case "DOC" extension still selects
    // it, and the empty input file is never parsed because the script ignores it.
    test::write_script(bin / "antiword", "printf 'one\\r\\ntwo\\rthree'");
    test::write_file(files / "a.DOC", "");
    auto text = read_text_document(files / "a.DOC", DocReaderOptions{bin.path().string()});
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "one\ntwo\nthree");
}

}  // namespace
}  // namespace tavro
