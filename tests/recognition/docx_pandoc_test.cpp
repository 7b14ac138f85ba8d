/*
 * Tests how the pandoc program is found, how a `PandocRun` from `prepare_pandoc` is set up, and
 * how `convert_markdown_to_docx` behaves. The lookup tests place executable scripts at each
 * candidate and check which one wins and which entries are refused. The conversion tests run
 * shell-script fakes that fail in different ways or record their arguments and environment, then
 * check the error text, the untouched output file and the private folder. The last tests need a
 * real pandoc and skip without one. They compare the fenced run against a run whose filter is an
 * empty Lua file, so they show that the filter does the work.
 */
#include "recognition/docx_pandoc.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/process.hpp"
#include "recognition_kit.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;
using test::write_script;

// Lists the names directly inside a folder, without recursing, so a test can see whether a run
// left drafts or scratch files in the private folder.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Each new script is placed at a higher-ranked candidate and must win over every earlier one. The
// resulting order is exe/bin/pandoc, then exe/pandoc, then the search entries in the order listed.
TEST(FindPandoc, LookupOrder) {
    TempDir tmp;
    const fs::path exe = tmp / "app", first = tmp / "path1", second = tmp / "path2";
    fs::create_directories(exe);
    fs::create_directories(first);
    const std::string search = first.string() + ":" + second.string();

    // No candidate exists yet: path1 is an empty folder and path2 has not been created, so the
    // lookup finds nothing.
    EXPECT_FALSE(find_pandoc(exe, search));
    write_script(second / "pandoc", "exit 0");
    EXPECT_EQ(find_pandoc(exe, search), second / "pandoc");
    write_script(first / "pandoc", "exit 0");
    EXPECT_EQ(find_pandoc(exe, search), first / "pandoc");
    write_script(exe / "pandoc", "exit 0");
    EXPECT_EQ(find_pandoc(exe, search), exe / "pandoc");
    // The bin subfolder of the program folder ranks above the program folder itself.
    write_script(exe / "bin" / "pandoc", "exit 0");
    EXPECT_EQ(find_pandoc(exe, search), exe / "bin" / "pandoc");
}

TEST(FindPandoc, OnlyRegularExecutableFilesOnAbsoluteFolders) {
    TempDir tmp;
    const fs::path exe = tmp / "app";
    fs::create_directories(exe / "bin" / "pandoc");       // a folder of that name
    write_file(exe / "pandoc", "not executable");          // mode 0644
    // Neither file beside the program qualifies: one is a directory and the other lacks execute
    // permission. The empty search string adds no entries.
    EXPECT_FALSE(find_pandoc(exe, ""));

    // Empty and relative PATH entries would mean the current folder: skipped.
    const fs::path cwd = fs::current_path();
    // The current folder is switched to tmp so that "rel" and "." would both reach an executable
    // pandoc. If the lookup found one, it would prove such an entry had been used.
    fs::current_path(tmp.path());
    write_script(tmp / "rel" / "pandoc", "exit 0");
    write_script(tmp / "pandoc", "exit 0");
    const auto found = find_pandoc(exe, ":rel:.");
    // The folder is restored before the assertion, so a failure cannot leave later tests running
    // inside tmp.
    fs::current_path(cwd);
    EXPECT_FALSE(found);
}

// Whatever goes wrong, the caller gets one of two messages: the conversion message when the
// program ran, or the start message with the path when it could not be launched. In every case the
// earlier out.docx keeps its contents and only the filter remains in the private folder.
TEST(ConvertMarkdownToDocx, FailureForms) {
    TempDir tmp;
    write_file(tmp / "in.md", "# x\n");
    const fs::path out = tmp / "out.docx";
    struct Case {
        const char* what;
        fs::path program;
        std::string message;
    };
    write_script(tmp / "exit0", "exit 0");
    write_script(tmp / "exit1", "echo broken >&2; exit 1");
    // `$$` is the shell's own process, so the fake ends by a signal rather than by an exit status.
    write_script(tmp / "killed", "kill -9 $$");
    // killed halfway through its output
    write_script(tmp / "killed_writing", "for a in \"$@\"; do last=\"$a\"; done; echo PK-half > \"$last\"; kill -9 $$");
    // A directory where a program is expected must fail to start, just like a missing program.
    fs::create_directories(tmp / "folder");
    // the document of an earlier run stays whole whatever goes wrong
    write_file(out, "earlier document");
    const Case cases[] = {
        {"exit 0 without output", tmp / "exit0", "pandoc 转换 Word 失败"},
        {"exit 1", tmp / "exit1", "pandoc 转换 Word 失败"},
        {"killed by a signal", tmp / "killed", "pandoc 转换 Word 失败"},
        {"killed while writing", tmp / "killed_writing", "pandoc 转换 Word 失败"},
        {"missing program", tmp / "none", "启动 pandoc 失败 " + (tmp / "none").string()},
        {"a folder", tmp / "folder", "启动 pandoc 失败 " + (tmp / "folder").string()},
    };
    fs::create_directories(tmp / "private");
    for (const Case& c : cases) {
        // `prepare_pandoc` succeeds even for a missing program or a folder. The failure shows only
        // when the conversion tries to start it.
        auto run = prepare_pandoc(c.program, tmp / "private");
        ASSERT_TRUE(run);
        auto converted = convert_markdown_to_docx(*run, tmp / "in.md", out);
        ASSERT_FALSE(converted) << c.what;
        EXPECT_EQ(converted.error().message(), c.message) << c.what;
        EXPECT_EQ(read_file(out), "earlier document") << c.what;
        // After every failure the draft and its folder are gone; only the filter file written by
        // `prepare_pandoc` stays.
        EXPECT_EQ(names_in(tmp / "private"), std::set<std::string>{"markdown_fence.lua"}) << c.what;
    }
}

TEST(ConvertMarkdownToDocx, CommandLineAndEnvironment) {
    TempDir tmp;
    // The fake records its arguments and proxy variables, then writes the output.
    write_script(tmp / "pandoc",
                 "for a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/argv\"\n"
                 "echo \"$https_proxy|$HTTP_PROXY|${no_proxy-unset}\" > \"$(dirname \"$0\")/env\"\n"
                 "for a in \"$@\"; do last=\"$a\"; done; echo document > \"$last\"");
    // A name starting with "-" could be read as an option. The expected command line shows the
    // input passed as an absolute path, and the output written to a draft rather than to the
    // requested name.
    write_file(tmp / "-in.md", "x");
    // The private folder is tmp itself, so the filter file and the draft's folder both sit
    // directly under tmp.
    auto run = prepare_pandoc(tmp / "pandoc", tmp.path());
    ASSERT_TRUE(run);
    const fs::path cwd = fs::current_path();
    // The relative input and output names resolve against tmp.
    fs::current_path(tmp.path());
    auto converted = convert_markdown_to_docx(*run, "-in.md", "-out.docx");
    fs::current_path(cwd);
    ASSERT_TRUE(converted) << converted.error().chain();
    // pandoc writes a draft of its own in the private folder, which then takes the output's place
    const std::string argv = read_file(tmp / "argv");
    // Expected order: the Lua filter, the input format with dollar math enabled, the absolute
    // input path, then -o. Only the draft path after -o is left to check.
    const std::string before_draft = "--lua-filter\n" + (tmp / "markdown_fence.lua").string() +
                                     "\n--from\nmarkdown+tex_math_dollars\n" + (tmp / "-in.md").string() + "\n-o\n";
    ASSERT_EQ(argv.substr(0, before_draft.size()), before_draft);
    // What remains, minus the newline echo added, is the draft path.
    const fs::path draft = argv.substr(before_draft.size(), argv.size() - before_draft.size() - 1);
    EXPECT_EQ(draft.parent_path().parent_path(), tmp.path());
    EXPECT_EQ(draft.extension(), ".docx");
    // The draft's own folder is removed once the draft has been moved to the requested name.
    EXPECT_FALSE(fs::exists(draft.parent_path()));
    // The child sees both proxy variables set to the same value, and `no_proxy` absent:
    // `${no_proxy-unset}` prints "unset" only when the variable is not set at all.
    EXPECT_EQ(read_file(tmp / "env"), "http://127.0.0.1:9|http://127.0.0.1:9|unset\n");
    EXPECT_EQ(read_file(tmp / "-out.docx"), "document\n");
}

// ---- the real converter ----

std::optional<PandocRun> real_pandoc(const fs::path& dir) {
    // An empty program folder leaves only the remaining candidates. Returns nullopt when no pandoc
    // exists or preparing it fails, so tests can skip.
    auto program = find_pandoc({});
    if (!program) return std::nullopt;
    auto run = prepare_pandoc(*program, dir);
    return run ? std::optional(*run) : std::nullopt;
}

std::string docx_as_plain_text(const fs::path& docx) {
    // Reads the document back through pandoc's plain-text writer. It dereferences the lookup
    // unchecked, so it is only called after `real_pandoc` succeeded. A launch or exit failure
    // yields a marker that contains none of the searched texts.
    auto ran = run_process({find_pandoc({})->string(), "-t", "plain", docx.string()});
    return ran && ran->succeeded() ? ran->out : std::string("<pandoc failed>");
}

TEST(ConvertMarkdownToDocx, RealConversionOfTableAndMath) {
    TempDir tmp;
    const auto pandoc = real_pandoc(tmp.path());
    if (!pandoc) GTEST_SKIP() << "pandoc is not installed";
    // A pipe table with CJK cells, plus inline math between dollars, which the `tex_math_dollars`
    // input format turns into a math object.
    write_file(tmp / "in.md", "| 名称 | 数量 |\n| --- | --- |\n| 苹果 | 3 |\n\n公式 $x^2$ 完\n");
    ASSERT_TRUE(convert_markdown_to_docx(*pandoc, tmp / "in.md", tmp / "out.docx"));
    const std::string plain = docx_as_plain_text(tmp / "out.docx");
    EXPECT_NE(plain.find("苹果"), std::string::npos) << plain;
    EXPECT_NE(plain.find("数量"), std::string::npos) << plain;
    EXPECT_NE(plain.find("x²"), std::string::npos) << plain;  // a math object, not "$x^2$"

    // A missing input lets pandoc start and then fail, so the message is the conversion one, not
    // the start one.
    auto missing = convert_markdown_to_docx(*pandoc, tmp / "missing.md", tmp / "m.docx");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "pandoc 转换 Word 失败");
}

TEST(ConvertMarkdownToDocx, ImageReferenceDoesNotEmbedLocalFile) {
    TempDir tmp;
    const auto pandoc = real_pandoc(tmp.path());
    if (!pandoc) GTEST_SKIP() << "pandoc is not installed";
    write_file(tmp / "secret.txt", "SECRET-CONTENT");
    // One image points at a local text file and one at a remote URL; the caption must stay as
    // text.
    write_file(tmp / "in.md", "前 ![说明文字](" + (tmp / "secret.txt").string() + ") 后\n\n![远程](http://192.0.2.1/x.png)\n");
    ASSERT_TRUE(convert_markdown_to_docx(*pandoc, tmp / "in.md", tmp / "out.docx"));
    // Zip entry names are stored uncompressed: an embedded file would show up as word/media/….
    EXPECT_EQ(read_file(tmp / "out.docx").find("media/"), std::string::npos);
    const std::string plain = docx_as_plain_text(tmp / "out.docx");
    EXPECT_NE(plain.find("说明文字"), std::string::npos) << plain;

    // Without the filter pandoc does embed it: the check above can fail.
    PandocRun unfenced = *pandoc;
    // An empty Lua file is a filter that changes nothing. The run keeps the same command line but
    // has no fence, giving the baseline.
    write_file(tmp / "none.lua", "");
    unfenced.filter = tmp / "none.lua";
    write_file(tmp / "local.md", "![说明文字](" + (tmp / "secret.txt").string() + ")\n");
    ASSERT_TRUE(convert_markdown_to_docx(unfenced, tmp / "local.md", tmp / "unfenced.docx"));
    // The baseline does embed the file, which shows the earlier media check can detect embedding.
    EXPECT_NE(read_file(tmp / "unfenced.docx").find("media/"), std::string::npos);
}

// Raw blocks and inlines of every format an answer could carry, each marked
// by a word that must not reach the document, around text that must.
constexpr std::string_view kRawMarkdown =
    "---\n"
    "title: \"标题 `<w:r><w:t>META-RAW</w:t></w:r>`{=openxml}\"\n"
    "---\n"
    "前文 <b>粗体</b> 后文\n\n"
    "```{=openxml}\n"
    "<w:p><w:r><w:fldSimple w:instr=\"INCLUDEPICTURE http://192.0.2.1/x.png\"/><w:t>BLOCK-RAW</w:t></w:r></w:p>\n"
    "```\n\n"
    "行内 `<w:r><w:t>INLINE-RAW</w:t></w:r>`{=openxml} 文字\n\n"
    "```{=html}\n<p>HTML-RAW</p>\n```\n\n"
    "```{=latex}\n\\textbf{LATEX-RAW}\n```\n";

TEST(ConvertMarkdownToDocx, RawBlocksAndInlinesOfAnyFormatStayOutOfTheDocument) {
    TempDir tmp;
    const auto pandoc = real_pandoc(tmp.path());
    if (!pandoc) GTEST_SKIP() << "pandoc is not installed";
    write_file(tmp / "in.md", kRawMarkdown);
    ASSERT_TRUE(convert_markdown_to_docx(*pandoc, tmp / "in.md", tmp / "out.docx"));
    // The markers are searched in the unpacked word/document.xml, since zip compression could hide
    // them in the raw archive bytes.
    const auto document = test::zip_member(tmp / "out.docx", "word/document.xml");
    ASSERT_TRUE(document);
    // Markers of each raw form, the field instruction and its target host must all be absent.
    for (const char* raw : {"META-RAW", "BLOCK-RAW", "INLINE-RAW", "HTML-RAW", "LATEX-RAW", "fldSimple", "192.0.2.1"})
        EXPECT_EQ(document->find(raw), std::string::npos) << raw << " in " << *document;
    // The text around the raw parts must survive, including the words inside the inline HTML tag,
    // whose tag alone is dropped.
    for (const char* text : {"前文 粗体 后文", "行内", "文字"})
        EXPECT_NE(document->find(text), std::string::npos) << text << " missing from " << *document;

    // Without the filter pandoc writes the openxml as it is: the check above can fail.
    PandocRun unfenced = *pandoc;
    write_file(tmp / "none.lua", "");
    unfenced.filter = tmp / "none.lua";
    ASSERT_TRUE(convert_markdown_to_docx(unfenced, tmp / "in.md", tmp / "unfenced.docx"));
    const auto raw_document = test::zip_member(tmp / "unfenced.docx", "word/document.xml");
    ASSERT_TRUE(raw_document);
    // Without the fence the openxml field reaches the document, proving the check above is
    // meaningful.
    EXPECT_NE(raw_document->find("<w:fldSimple"), std::string::npos);
}

}  // namespace
}  // namespace tavro
