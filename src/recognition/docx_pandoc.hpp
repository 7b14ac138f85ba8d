#pragma once
// Word output: the outside converter pandoc turns a Markdown file into .docx.
//
// Recognised text comes from images, which anyone can author, so pandoc runs
// fenced in: a Lua filter replaces every image by its caption text (otherwise
// an image reference embeds any readable local file, or fetches a URL, into
// the document) and drops every raw block and raw inline, whatever its format
// (otherwise "```{=openxml}" puts its WordprocessingML, fields and external
// references included, verbatim into word/document.xml), its proxy variables
// point at a closed local port (pandoc honours them, so any remaining fetch
// fails), stdin is /dev/null, and the paths are absolute, so a file name
// starting with "-" is never an option.
// pandoc's own --sandbox would be the usual fence, but Debian 12's pandoc
// 2.17 fails every .docx output with it (exit 97).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavro {

// "未找到 pandoc，无法生成 Word。请安装 pandoc：apt install pandoc"
extern const std::string_view kPandocMissingText;

// The first regular executable file named "pandoc" in exe_dir/bin, exe_dir,
// then each folder of `search_path` (":"-separated) in order. Empty and
// relative entries are skipped: a shell would read them as the current folder.
std::optional<std::filesystem::path> find_pandoc(const std::filesystem::path& exe_dir,
                                                 std::string_view search_path);
// The same over this process's PATH (no PATH: only the two exe_dir candidates).
std::optional<std::filesystem::path> find_pandoc(const std::filesystem::path& exe_dir);

// The converter of one run, the Lua filter it runs with and the private
// folder it writes into.
struct PandocRun {
    std::filesystem::path program;
    std::filesystem::path filter;
    std::filesystem::path work_dir;
};

// Writes the filter into `private_dir` (a folder only this user can
// write) and pairs it with the program.
Result<PandocRun> prepare_pandoc(std::filesystem::path program, const std::filesystem::path& private_dir);

// Runs "pandoc --from markdown+tex_math_dollars <input> -o <file>" (with
// the fence above) and waits for it without a time limit. pandoc writes into
// the run's private folder; only a finished document replaces `output`, in
// one rename, so a pandoc that fails or is killed halfway never leaves half
// a .docx beside the image. Success is exit 0 and a file pandoc wrote.
// Errors: "启动 pandoc 失败 {program}" when it cannot be started, "pandoc 转换
// Word 失败" for everything else (placing the document included); pandoc's
// own messages stay in the cause, for the log.
Status convert_markdown_to_docx(const PandocRun& pandoc, const std::filesystem::path& input,
                                const std::filesystem::path& output);

}  // namespace tavro
