#include "recognition/docx_pandoc.hpp"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include "core/atomic_file.hpp"
#include "core/file_read.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tavro {

namespace fs = std::filesystem;

const std::string_view kPandocMissingText = "未找到 pandoc，无法生成 Word。请安装 pandoc：apt install pandoc";

namespace {

// An image becomes the words of its caption: nothing is read or fetched.
// Raw blocks and inlines (```{=openxml}, `x`{=openxml}, {=html}, {=latex},
// HTML tags, TeX commands) become nothing, in the body and in the metadata
// alike; the words between HTML tags stay, as a reader sees them. Only the
// openxml ones ever reached the .docx, but none is text a reader would see.
// Turning the reader's raw_attribute, raw_html and raw_tex extensions off
// instead was measured with Debian's pandoc 2.17: the blocks then become
// code blocks whose XML the document shows as text, "w:fldSimple" and all.
constexpr std::string_view kFilter =
    "function Image(el) return pandoc.Span(el.caption) end\n"
    "function RawBlock(el) return {} end\n"
    "function RawInline(el) return {} end\n";

// Nothing listens on the discard port of the loopback address, so every
// proxied request fails at once.
constexpr std::string_view kClosedProxy = "http://127.0.0.1:9";

// An absolute path for pandoc's argument list; when the working folder is
// gone, a relative path still gets "./" so it cannot read as an option.
std::string argument_path(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (!ec) return absolute.string();
    return path.is_absolute() ? path.string() : "./" + path.string();
}

}  // namespace

std::optional<fs::path> find_pandoc(const fs::path& exe_dir, std::string_view search_path) {
    std::vector<fs::path> folders;
    if (!exe_dir.empty()) {
        folders.push_back(exe_dir / "bin");
        folders.push_back(exe_dir);
    }
    std::size_t start = 0;
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string_view::npos) end = search_path.size();
        const fs::path folder(search_path.substr(start, end - start));
        if (folder.is_absolute()) folders.push_back(folder);
        start = end + 1;
    }
    for (const fs::path& folder : folders) {
        fs::path candidate = folder / "pandoc";
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find_pandoc(const fs::path& exe_dir) {
    const char* path = std::getenv("PATH");
    return find_pandoc(exe_dir, path ? std::string_view(path) : std::string_view());
}

Result<PandocRun> prepare_pandoc(fs::path program, const fs::path& private_dir) {
    fs::path filter = private_dir / "markdown_fence.lua";
    if (auto written = write_file_atomically(filter, kFilter); !written) return std::unexpected(written.error());
    return PandocRun{std::move(program), std::move(filter), private_dir};
}

namespace {

// A path in a new folder of its own under `folder`, for pandoc to create
// (it picks its output format from the extension).
Result<fs::path> new_draft_path(const fs::path& folder) {
    std::string name = (folder / "word-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) return fail(os_error_text(errno));
    return fs::path(name) / "document.docx";
}

// Puts the finished document in place of `output` in one rename; an
// existing document keeps its permissions, as when pandoc rewrote it in
// place. (A document of text alone is small.)
Status place_document(const fs::path& draft, const fs::path& output) {
    auto bytes = read_file_bytes(draft);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return write_file_atomically(output, *bytes);
}

Status run_pandoc(const PandocRun& pandoc, const fs::path& input, const fs::path& draft) {
    const std::string proxy(kClosedProxy);
    ProcessOptions options;
    options.environment = {{"http_proxy", proxy},  {"https_proxy", proxy}, {"HTTP_PROXY", proxy},
                           {"HTTPS_PROXY", proxy}, {"all_proxy", proxy},   {"ALL_PROXY", proxy},
                           {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}};
    const std::vector<std::string> argv = {pandoc.program.string(),
                                           "--lua-filter",
                                           argument_path(pandoc.filter),
                                           "--from",
                                           "markdown+tex_math_dollars",
                                           argument_path(input),
                                           "-o",
                                           argument_path(draft)};
    auto ran = run_process(argv, options);
    if (!ran) return fail("启动 pandoc 失败 " + path_display(pandoc.program), std::move(ran.error()));
    std::error_code ec;
    const bool written = fs::exists(draft, ec);
    if (ran->succeeded() && written) return {};
    std::string detail = ran->exit_code == 0 ? std::string("pandoc left no output file")
                                             : "exit " + std::to_string(ran->exit_code) + ": " + lossy_utf8(ran->err);
    return fail("pandoc 转换 Word 失败", Error(std::move(detail)));
}

}  // namespace

Status convert_markdown_to_docx(const PandocRun& pandoc, const fs::path& input, const fs::path& output) {
    auto draft = new_draft_path(pandoc.work_dir);
    if (!draft) return fail("pandoc 转换 Word 失败", std::move(draft.error()));
    Status converted = run_pandoc(pandoc, input, *draft);
    if (converted) {
        if (Status placed = place_document(*draft, output); !placed)
            converted = fail("pandoc 转换 Word 失败", Error("写入 " + path_display(output), std::move(placed.error())));
    }
    std::error_code ec;
    fs::remove_all(draft->parent_path(), ec);
    return converted;
}

}  // namespace tavro
