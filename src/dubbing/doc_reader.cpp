#include "dubbing/doc_reader.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <cstdlib>
#include <vector>

#include "core/file_utils.hpp"
#include "core/input_file.hpp"
#include "core/private_temp_dir.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "dubbing/text_decode.hpp"

namespace tavro {

namespace {

constexpr std::size_t kStderrChars = 300;

struct Converter {
    std::string display_name;  // the name in messages
    std::filesystem::path program;
    bool libreoffice = false;
};

std::optional<Converter> find_converter(const std::optional<std::string>& search_path) {
    auto find = [&](std::string_view name) {
        return search_path ? find_program(name, *search_path) : find_program(name);
    };
    if (auto p = find("antiword")) return Converter{"antiword", *p};
    if (auto p = find("catdoc")) return Converter{"catdoc", *p};
    if (auto p = find("soffice")) return Converter{"LibreOffice", *p, true};
    if (auto p = find("libreoffice")) return Converter{"LibreOffice", *p, true};
    return std::nullopt;
}

// Canonical absolute path; the absolute form when the file cannot be
// resolved, so that a name like "-x.doc" can never read as an option.
std::string argument_path(const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (!ec) return canonical.string();
    auto absolute = std::filesystem::absolute(path, ec);
    if (!ec) return absolute.string();
    return path.is_absolute() ? path.string() : "./" + path.string();
}

// A private folder (core/private_temp_dir), removed with its contents when the value dies.
class ScratchDir {
public:
    ScratchDir() = default;
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    bool create() {
        auto made = make_owned_temp_dir({}, "tavro_doc_");
        if (!made) return false;
        path_ = std::move(*made);
        return true;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// What a converter prints is held to what a text import may read: a small
// .doc can unpack into far more text than the text box can take.
std::size_t text_cap() { return static_cast<std::size_t>(input_cap_bytes(InputKind::text_import)); }

Result<std::string> text_too_large() {
    return fail(fmt::format("读取 .doc 失败：文本过大（超过 {} MiB），未读取", text_cap() >> 20));
}

Result<std::string> converter_failure(std::string_view stderr_bytes) {
    const std::string text = decode_text_bytes(stderr_bytes);
    return fail("读取 .doc 失败：" + std::string(take_chars(trim(text), kStderrChars)));
}

}  // namespace

Result<std::string> read_doc_text(const std::filesystem::path& path, const DocReaderOptions& options) {
    // The converter opens the path itself; a missing file is left to it, so
    // its own message still explains.
    if (auto fit = check_input_file(path, InputKind::document); !fit && fit.error().refused)
        return std::unexpected(input_error("读取 .doc 失败", std::move(fit.error())));
    const auto converter = find_converter(options.search_path);
    if (!converter) return fail("读取 .doc 失败：未安装 antiword、catdoc 或 LibreOffice，无法读取 .doc 文件");
    const std::string input = argument_path(path);

    ScratchDir profile, outdir;
    std::vector<std::string> argv;
    if (converter->display_name == "antiword") {
        argv = {converter->program.string(), "-m", "UTF-8.txt", "-w", "0", input};
    } else if (converter->display_name == "catdoc") {
        argv = {converter->program.string(), "-d", "utf-8", "-w", input};
    } else {
        // a profile of its own per call: concurrent imports would collide on one
        if (!profile.create() || !outdir.create()) return fail(fmt::format("启动 {} 读取 .doc 失败", converter->display_name));
        argv = {converter->program.string(), "--headless", "--norestore",
                "-env:UserInstallation=" + file_uri(profile.path()), "--convert-to", "txt:Text (encoded):UTF8",
                "--outdir", outdir.path().string(), input};
    }

    auto run = run_process(argv, ProcessOptions{.timeout = options.timeout, .max_output = text_cap()});
    if (!run) return fail(fmt::format("启动 {} 读取 .doc 失败", converter->display_name), std::move(run.error()));
    if (run->timed_out) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count();
        return fail(fmt::format("读取 .doc 失败：{} 超过 {} 秒未结束，已停止", converter->display_name, seconds));
    }
    if (run->output_capped) return text_too_large();
    if (!run->succeeded()) return converter_failure(run->err);
    if (!converter->libreoffice) return decode_text_bytes(run->out);

    // LibreOffice writes <name>.txt into the output folder and may exit 0
    // without having converted anything.
    // the error_code increment: the range-for one throws
    std::error_code ec;
    for (std::filesystem::directory_iterator it(outdir.path(), ec), end; !ec && it != end; it.increment(ec)) {
        const auto& item = *it;
        if (item.path().extension() != ".txt") continue;
        auto bytes = read_input_file(item.path(), InputKind::text_import);
        if (bytes) return decode_text_bytes(*bytes);
        if (bytes.error().refused) return std::unexpected(input_error("读取 .doc 失败", std::move(bytes.error())));
    }
    if (!trim(decode_text_bytes(run->err)).empty()) return converter_failure(run->err);
    return fail("读取 .doc 失败：LibreOffice 未生成文本");
}

}  // namespace tavro
