/*
 * Runs the image recognition batch. run_ocr_batch makes the HTTP client, requires pandoc when any
 * Word output is asked for, creates the private run folder and prepares pandoc in it, then hands
 * all of these to OcrRun. OcrRun drives the rows in order through process_row: it decides which
 * outputs are needed, checks and optionally crops the image, uploads it, then writes .md and .docx
 * and keeps the cleaned text. After the last row it may merge the kept texts into one .docx and
 * always sends one ocr_done event. The run folder, which holds crops and temporary Markdown, is
 * owned by OcrRun and goes when it is destroyed.
 */
#include "recognition/ocr_batch.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/input_file.hpp"
#include "core/records_json.hpp"
#include "core/text.hpp"
#include "core/unix_time.hpp"
#include "recognition/batch_progress.hpp"
#include "recognition/batch_rows.hpp"
#include "recognition/docx_pandoc.hpp"
#include "recognition/markdown_cleanup.hpp"
#include "recognition/ocr_crop.hpp"
#include "recognition/ocr_request.hpp"
#include "recognition/output_paths.hpp"
#include "recognition/run_folder.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// Which outputs one row still needs.
struct Needed {
    bool md = false;
    bool docx = false;
};

// Each flag is true only when that export is on and either overwrite is set or stat of the target
// path fails; an existing folder at that path counts as present.
Needed needed_outputs(const OcrFileItem& row, const OcrBatchSettings& s) {
    return {output_needed(s.export_md, s.overwrite, row.md_path),
            output_needed(s.export_word, s.overwrite, row.docx_path)};
}

// Integer division truncates: 12 999 ms gives 12 s.
std::int64_t unix_seconds_now() { return unix_millis_now() / 1000; }

// Failures are ignored; whatever stays behind is inside the run folder, which is removed with the
// run.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

class OcrRun {
public:
    // rows, settings, env and client are held by reference and must outlive the run; the folder
    // and pandoc are moved in and owned. env.events must be non-null, since steps_ dereferences it
    // here.
    OcrRun(const std::vector<OcrFileItem>& rows, const OcrBatchSettings& settings, const OcrBatchEnv& env,
           const HttpClient& client, RunFolder folder, std::optional<PandocRun> pandoc)
        : rows_(rows), settings_(settings), env_(env), client_(client), folder_(std::move(folder)),
          pandoc_(std::move(pandoc)), steps_(*env.events, PageEvent::ocr_progress, "图片识别", rows) {}

    void run() {
        OcrDoneEvent done{
            drive_rows(rows_.size(), *env_.cancel_requested, [this](std::size_t i) { return process_row(i); })};
        // Merging needs merged Word on, no cancel and at least one done row; a merge failure only
        // sets merge_error, and ocr_done is sent either way.
        if (settings_.export_merge_word && !done.cancelled && !texts_.empty()) merge(done);
        env_.events->send(PageEvent::ocr_done, to_json(done));
    }

private:
    RowOutcome process_row(std::size_t i) {
        const OcrFileItem& row = rows_[i];
        const Needed needed = needed_outputs(row, settings_);
        // With merged Word on, every image is recognized for the merged document.
        if (!needed.md && !needed.docx && !settings_.export_merge_word) {
            steps_.send(i, "skipped", 0, "跳过：同名输出已存在");
            return RowOutcome::skipped;
        }
        steps_.send(i, "processing", 15, "正在调用 OCR 识别");

        // Before the crop too: the image decoder would wait on a pipe forever.
        // A missing file is named by the crop or the upload as before.
        if (auto fit = check_input_file(row.path, InputKind::image); !fit && fit.error().refused) {
            const Error error = input_error("无法读取图片文件 " + row.path, std::move(fit.error()));
            steps_.send(i, "failed", 100, fmt::format("失败：{}", error.message()));
            return RowOutcome::failed;
        }
        fs::path upload = row.path;
        if (row.crop) {
            // The millisecond time and the row index keep crop names distinct within the run
            // folder.
            upload = folder_.path() / fmt::format("tavro_ocr_crop_{}_{}.png", unix_millis_now(), i);
            if (auto cropped = crop_image_to_png(row.path, *row.crop, upload); !cropped) {
                steps_.send(i, "failed", 100, fmt::format("裁切图片失败：{}", cropped.error().message()));
                return RowOutcome::failed;
            }
        }
        const OcrRequest request{settings_.endpoint, settings_.filter_imgtags, settings_.max_new_tokens};
        auto answer = recognize_image(client_, request, upload);
        // The crop is removed as soon as the upload returns, whether or not it succeeded.
        if (upload != fs::path(row.path)) remove_quietly(upload);
        // A cancel gives up the upload at once (a service that never answers
        // would otherwise hold the batch for the client's 1800 s).
        if (!answer && env_.cancel_requested->load()) {
            steps_.send(i, "cancelled", 0, kRowCancelledMessage);
            return RowOutcome::cancelled;
        }
        auto text = answer ? write_outputs(i, *answer, needed) : Result<std::string>(std::unexpected(answer.error()));
        if (!text) {
            steps_.send(i, "failed", 100, fmt::format("失败：{}", text.error().message()));
            return RowOutcome::failed;
        }
        if (settings_.export_merge_word) texts_.push_back(std::move(*text));
        steps_.send(i, "done", 100, needed.docx ? "MD / DOCX 已生成" : "MD 已生成");
        return RowOutcome::done;
    }

    // Writes the row's outputs from the answer; answers the cleaned text.
    Result<std::string> write_outputs(std::size_t i, const OcrResponse& answer, Needed needed) {
        const OcrFileItem& row = rows_[i];
        // A blank answer fails the row before anything is written.
        if (trim(answer.markdown).empty()) return fail("OCR 未返回识别文本");
        std::string cleaned = clean_ocr_markdown(answer.markdown);
        // The files get the trimmed text plus exactly one newline; the merge gets the untrimmed
        // cleaned text.
        const std::string file_text = std::string(trim(cleaned)) + "\n";

        if (needed.md) {
            if (auto written = write_file_atomically(fs::path(row.md_path), file_text); !written)
                return fail(fmt::format("写入 MD 失败 {}", row.md_path), written.error());
        }
        if (needed.docx) {
            steps_.send(i, "processing", 85, "正在用 pandoc 转换 Word");
            // With export_md on, the .md beside the image is converted: the one just written or,
            // when it existed and overwrite is off, that existing file.
            if (settings_.export_md) {
                if (auto converted = convert_markdown_to_docx(*pandoc_, row.md_path, row.docx_path); !converted)
                    return std::unexpected(converted.error());
            } else {
                // Word-only output goes through a temporary Markdown named by row index, removed
                // right after the conversion.
                const fs::path temp_md = folder_.path() / fmt::format("tavro_ocr_word_{}.md", i);
                auto written = write_file_atomically(temp_md, file_text);
                if (!written) return fail(fmt::format("写入临时 MD 失败 {}", path_display(temp_md)), written.error());
                auto converted = convert_markdown_to_docx(*pandoc_, temp_md, row.docx_path);
                remove_quietly(temp_md);
                if (!converted) return std::unexpected(converted.error());
            }
        }
        return cleaned;
    }

    // Joins the kept texts, each trimmed, with one blank line between them and blank ones skipped:
    // "A\n", "  ", "B" give "A\n\nB".
    void merge(OcrDoneEvent& done) {
        std::string document;
        for (const std::string& text : texts_) {
            const std::string_view part = trim(text);
            if (part.empty()) continue;
            if (!document.empty()) document += "\n\n";
            document += part;
        }
        const std::int64_t secs = unix_seconds_now();
        // The merged document lands in the first row's folder, named by the current second.
        const fs::path output = fs::path(rows_.front().folder) / fmt::format("合并OCR_{}.docx", secs);
        const fs::path input = folder_.path() / fmt::format("tavro_ocr_merge_{}.md", secs);
        // A failed write loses the system's error text; only the fixed message is reported.
        if (!write_file_atomically(input, document)) {
            done.merge_error = "写入合并 MD 失败";
            return;
        }
        auto converted = convert_markdown_to_docx(*pandoc_, input, output);
        remove_quietly(input);
        if (converted) done.merge_output = path_display(output);
        else done.merge_error = converted.error().message();
    }

    const std::vector<OcrFileItem>& rows_;
    const OcrBatchSettings& settings_;
    const OcrBatchEnv& env_;
    const HttpClient& client_;
    RunFolder folder_;
    std::optional<PandocRun> pandoc_;
    std::vector<std::string> texts_;  // cleaned texts of the done rows, for the merged document
    RowSteps<OcrFileItem> steps_;
};

}  // namespace

// The order matters: pandoc is prepared inside the run folder, so the folder comes first; a
// failure before it leaves no files behind.
Status run_ocr_batch(const std::vector<OcrFileItem>& rows, const OcrBatchSettings& settings, const OcrBatchEnv& env) {
    auto client = make_http_client(env.http, env.cancel_requested);
    if (!client) return fail("创建 OCR 客户端失败", to_error(client.error()));
    const bool word = settings.export_word || settings.export_merge_word;
    if (word && !env.pandoc) return fail(std::string(kPandocMissingText));
    auto folder = RunFolder::create("tavro_ocr_", env.temp_parent);
    if (!folder) return std::unexpected(folder.error());
    std::optional<PandocRun> pandoc;
    if (word) {
        auto prepared = prepare_pandoc(*env.pandoc, folder->path());
        if (!prepared) return std::unexpected(prepared.error());
        pandoc = std::move(*prepared);
    }
    // The run folder and the prepared pandoc are moved into OcrRun, so the folder is removed when
    // this temporary is destroyed at the end of the statement.
    OcrRun(rows, settings, env, **client, std::move(*folder), std::move(pandoc)).run();
    // Success even when rows failed; per-row results are reported only through events.
    return {};
}

std::expected<void, std::string> start_ocr_batch(const AppHandle& app, const StartOcrBatchArgs& args) {
    const OcrBatchSettings& settings = args.settings;
    if (args.files.empty()) return std::unexpected(std::string("没有可处理的图片文件"));
    if (!settings.export_md && !settings.export_word && !settings.export_merge_word)
        return std::unexpected(std::string("至少选择一种输出：md、Word 或合并 Word"));
    // pandoc is looked up only when some Word output is asked for, and stays empty otherwise.
    OcrBatchEnv env{start_recognition_env(app), std::nullopt};
    if (settings.export_word || settings.export_merge_word) env.pandoc = find_pandoc(app.exe_dir);
    return to_text_result(run_ocr_batch(args.files, settings, env));
}

}  // namespace tavro
