#pragma once
// The image recognition batch: each row's image (or its region) recognized by
// the speech service, the answer's Markdown cleaned and written beside the
// image as .md and/or converted to .docx with pandoc, optionally all texts
// joined into one merged .docx; every step reported as "ocr-progress" and the
// run closed by one "ocr-done".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/records.hpp"
#include "recognition/batch_setup.hpp"

namespace tavro {

struct OcrBatchSettings {
    std::string endpoint;  // the full recognition URL, used as sent
    bool filter_imgtags = true;
    std::uint32_t max_new_tokens = 0;
    bool overwrite = false;
    bool export_md = false;
    bool export_word = false;
    bool export_merge_word = false;
};

struct OcrBatchEnv : RecognitionEnv {
    std::optional<std::filesystem::path> pandoc;  // needed for Word and merged Word only
};

// The job. Refused without any event: "创建 OCR 客户端失败", the missing
// converter text (Word or merged Word on and no pandoc), or the system's text
// when the run's private folder cannot be made. Otherwise every row reached
// ends skipped, done or failed (or cancelled, when a cancel gave up its upload:
// nothing is written and no later row starts), the merged document is made
// when asked for and the run was not cancelled,
// "ocr-done" is sent and the run succeeds, failed rows included. Temporary
// files (crops, Markdown for Word-only output, the merge's input) live in the
// private folder, which goes with the run.
Status run_ocr_batch(const std::vector<OcrFileItem>& rows, const OcrBatchSettings& settings, const OcrBatchEnv& env);

using StartOcrBatchArgs = RecognitionBatchArgs<OcrFileItem, OcrBatchSettings>;

// Command start_ocr_batch: the argument checks ("没有可处理的图片文件",
// "至少选择一种输出：md、Word 或合并 Word"), then clears the shared cancel
// flag and runs the job to its end. Called on a thread of its own.
std::expected<void, std::string> start_ocr_batch(const AppHandle& app, const StartOcrBatchArgs& args);

}  // namespace tavro
