/*
 * Exercises read_doc_text, which turns a legacy Word file into text by running an external
 * converter (antiword, catdoc or LibreOffice's soffice) looked up only in the folder that
 * DocReaderOptions names, under a time limit. FakeConverters puts small shell scripts in a
 * temporary bin folder and keeps the input documents in a second folder. The scripts record the
 * argument lists they receive, or fail, hang or flood their output, so each test can check how the
 * reader picks a converter, passes arguments, decodes output and words its errors. The last two
 * tests run the real antiword and soffice, and are skipped when those are not installed.
 */
#include "dubbing/doc_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/process.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

// A folder of fake converters that stands in for PATH.
class FakeConverters {
public:
    // Writes the script and marks it executable (0755), so read_doc_text can start it straight
    // from the search folder.
    void add(const std::string& name, const std::string& script) {
        const auto path = bin_ / name;
        test::write_file(path, script);
        ::chmod(path.c_str(), 0755);
    }
    // search_path points only at the fake bin folder, so converters installed on the machine are
    // never found. The 20-second default is lowered to 1 second in the hang test.
    DocReaderOptions options(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        return DocReaderOptions{bin_.path().string(), timeout};
    }
    const test::TempDir& files() const { return files_; }

private:
    // Scripts write their records (args, outdir) next to themselves in bin_, apart from the input
    // documents in files_.
    test::TempDir bin_, files_;
};

// The fake antiword writes each argument it gets on its own line into an "args" file beside
// itself. The document name starts with '-' and holds a quote and $(x); it still arrives as one
// argument, unchanged.
TEST(ReadDocText, AntiwordOutputIsDecodedAndArgumentsArePassedOneByOne) {
    FakeConverters fake;
    // records its arguments one per line, answers CRLF text
    fake.add("antiword", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
                         "printf '第一行\\r\\n第二行\\r\\n'\n");
    // If catdoc ran, its exit 1 would fail the read. The success below therefore shows antiword is
    // tried first and catdoc is not run after it.
    fake.add("catdoc", "#!/bin/sh\necho catdoc must not run\nexit 1\n");
    const auto doc = fake.files() / "-O'Brien $(x).doc";
    test::write_file(doc, "doc");

    auto text = read_doc_text(doc, fake.options());
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "第一行\r\n第二行\r\n");  // line ends are the import's business
    const std::string args = test::read_file(fake.options().search_path.value() + "/args");
    // Expected argv: -m UTF-8.txt -w 0, then the document's canonical absolute path as the last
    // argument.
    EXPECT_EQ(args, "-m\nUTF-8.txt\n-w\n0\n" + std::filesystem::canonical(doc).string() + "\n");
}

// Only catdoc exists here, and it echoes its first four arguments joined by '|'. The file does not
// exist, yet the call succeeds, because the fake never opens it.
TEST(ReadDocText, RelativeNamesBecomeAbsoluteSoTheyCannotBeOptions) {
    FakeConverters fake;
    fake.add("catdoc", "#!/bin/sh\nprintf '%s|%s|%s|%s' \"$1\" \"$2\" \"$3\" \"$4\"\n");
    auto text = read_doc_text("-no-such-file.doc", fake.options());
    ASSERT_TRUE(text) << text.error().message();
    // The relative name is joined to the current directory, not canonicalised: "-no-such-file.doc"
    // becomes "<cwd>/-no-such-file.doc", which no longer starts with '-'.
    EXPECT_EQ(*text, "-d|utf-8|-w|" + (std::filesystem::current_path() / "-no-such-file.doc").string());
}

TEST(ReadDocText, FailureTexts) {
    // 1000 copies of a 3-byte UTF-8 character, 3000 bytes in all. The expected message keeps the
    // first 300 characters (900 bytes), so the cut counts characters, not bytes, and happens after
    // the leading " \n" is trimmed.
    const std::string chinese_1000 = [] {
        std::string s;
        for (int i = 0; i < 1000; ++i) s += "错";
        return s;
    }();
    std::string first_300;
    for (int i = 0; i < 300; ++i) first_300 += "错";

    struct Case {
        const char* name;
        // An empty program name means no converter is added at all, which gives the "none
        // installed" message.
        const char* program;  // "" for no converter at all
        std::string script;
        std::string message;
    };
    const Case cases[] = {
        {"exit 2, long stderr cut after trimming", "antiword",
         "#!/bin/sh\nprintf ' \\n" + chinese_1000 + "\\n' >&2\nexit 2\n", "读取 .doc 失败：" + first_300},
        {"exit 1, GBK stderr", "catdoc", "#!/bin/sh\nprintf '\\304\\343\\272\\303' >&2\nexit 1\n", "读取 .doc 失败：你好"},
        {"killed by a signal", "antiword", "#!/bin/sh\nkill -9 $$\n", "读取 .doc 失败："},
        {"bad interpreter", "antiword", "#!/nonexistent/interpreter\n", "启动 antiword 读取 .doc 失败"},
        {"no converter", "", "",
         "读取 .doc 失败：未安装 antiword、catdoc 或 LibreOffice，无法读取 .doc 文件"},
    };
    for (const auto& c : cases) {
        FakeConverters fake;
        // *c.program is '\0' only for the empty name.
        if (*c.program) fake.add(c.program, c.script);
        auto text = read_doc_text(fake.files() / "a.doc", fake.options());
        ASSERT_FALSE(text) << c.name;
        EXPECT_EQ(text.error().message(), c.message) << c.name;
    }
}

// The script starts a background sleep, prints "partial", then sleeps in the foreground. The
// background sleep still holds the output pipes, so the read ends within the 1-second limit only
// if that process is stopped too. The message names antiword and the 1-second limit, and the
// partial text is not returned.
TEST(ReadDocText, AHangingConverterIsKilledWithEverythingItStarted) {
    FakeConverters fake;
    // a grandchild keeps the output pipes open too
    fake.add("antiword", "#!/bin/sh\nsleep 600 &\nprintf 'partial'\nsleep 600\n");
    auto text = read_doc_text(fake.files() / "a.doc", fake.options(std::chrono::seconds(1)));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "读取 .doc 失败：antiword 超过 1 秒未结束，已停止");
}

// A small .doc can unpack into endless text: a converter is held to what a
// text import may read, whether it prints the text or writes it to a file.
TEST(ReadDocText, TextPastTheImportCapIsRefused) {
    // antiword floods stdout without end. soffice writes 34,000,000 bytes, more than 32 MiB
    // (33,554,432), to "$7/<name>.txt". Text read from a pipe and text read from a file are
    // refused with different messages.
    const struct {
        const char* program;
        const char* script;
        const char* message;
    } cases[] = {
        {"antiword", "#!/bin/sh\nexec cat /dev/zero\n", "读取 .doc 失败：文本过大（超过 32 MiB），未读取"},
        {"soffice", "#!/bin/sh\nhead -c 34000000 /dev/zero > \"$7/$(basename \"$8\" .doc).txt\"\n",
         "读取 .doc 失败：文件过大（超过 32 MiB），未读取"},
    };
    for (const auto& c : cases) {
        FakeConverters fake;
        fake.add(c.program, c.script);
        auto text = read_doc_text(fake.files() / "a.doc", fake.options());
        ASSERT_FALSE(text) << c.program;
        EXPECT_EQ(text.error().message(), c.message) << c.program;
    }
}

TEST(ReadDocText, LibreOfficeWritesIntoAPrivateFolder) {
    FakeConverters fake;
    // checks the arguments it relies on, then writes <name>.txt into --outdir
    fake.add("soffice", R"(#!/bin/sh
[ "$1" = --headless ] && [ "$2" = --norestore ] || exit 3
case "$3" in -env:UserInstallation=file:///*) ;; *) exit 4 ;; esac
[ "$4" = --convert-to ] && [ "$5" = "txt:Text (encoded):UTF8" ] && [ "$6" = --outdir ] || exit 5
name=$(basename "$8" .doc)
printf '\357\273\277文档内容\n' > "$7/$name.txt"
echo "$7" > "$(dirname "$0")/outdir"
)");
    // A non-ASCII name shows the reader finds the .txt by the input's base name.
    auto text = read_doc_text(fake.files() / "报告.doc", fake.options());
    ASSERT_TRUE(text) << text.error().message();
    // The BOM the fake wrote is gone from the result.
    EXPECT_EQ(*text, "文档内容\n");
    // trim drops the newline that echo added after the folder path.
    const std::string outdir(trim(test::read_file(fake.options().search_path.value() + "/outdir")));
    EXPECT_FALSE(std::filesystem::exists(outdir)) << "scratch folder left behind: " << outdir;
}

// antiword is symlinked alone into a private folder, so catdoc or soffice installed on the machine
// cannot be chosen instead.
TEST(ReadDocText, RealAntiwordReadsTheFixture) {
    const auto antiword = find_program("antiword");
    if (!antiword) GTEST_SKIP() << "antiword is not installed";
    test::TempDir bin;
    std::filesystem::create_symlink(*antiword, bin / "antiword");
    auto text = read_doc_text(std::string(TAVRO_FIXTURES_DIR) + "/dubbing/sample.doc",
                              DocReaderOptions{bin.path().string(), std::chrono::seconds(60)});
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_NE(text->find("你好，世界。\nHello world!\n第1段：这是一个用于测试的旧版 Word 文档。\n"), std::string::npos)
        << *text;
}

// soffice gets a 110-second limit. The check looks for the twelfth paragraph, so text deep in the
// document must come through.
TEST(ReadDocText, RealLibreOfficeReadsTheFixture) {
    const auto soffice = find_program("soffice");
    if (!soffice) GTEST_SKIP() << "LibreOffice is not installed";
    test::TempDir bin;
    std::filesystem::create_symlink(*soffice, bin / "soffice");
    auto text = read_doc_text(std::string(TAVRO_FIXTURES_DIR) + "/dubbing/sample.doc",
                              DocReaderOptions{bin.path().string(), std::chrono::seconds(110)});
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_NE(text->find("第12段：这是一个用于测试的旧版 Word 文档。"), std::string::npos) << *text;
}

}  // namespace
}  // namespace tavro
