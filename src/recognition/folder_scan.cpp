#include "recognition/folder_scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "core/text.hpp"
#include "recognition/format_label.hpp"
#include "recognition/media_kinds.hpp"
#include "recognition/output_paths.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// Where a listed file is, as the texts every row starts with.
struct FoundFile {
    std::string path;
    std::string folder;
    std::string file_name;
};

// Every file under the listed folders that `wanted` accepts, in walk order.
template <class Accept>
std::vector<FoundFile> find_files(const std::vector<std::string>& folders, Accept wanted, const WalkHooks& hooks) {
    std::vector<FoundFile> found;
    for (const std::string& folder : folders) {
        walk_plain_files(
            fs::path(folder),
            [&](const fs::path& file) {
                if (!wanted(file)) return;
                found.push_back({path_display(file), path_display(file.parent_path()), path_display(file.filename())});
            },
            hooks);
    }
    return found;
}

// A row of either kind with its place filled in.
template <class Row>
Row placed(FoundFile&& file) {
    Row row;
    row.path = std::move(file.path);
    row.folder = std::move(file.folder);
    row.file_name = std::move(file.file_name);
    return row;
}

// "pending" while a requested output is missing or will be overwritten,
// "exists" when every requested output is there and is kept.
template <class Row>
void set_status(Row& row, bool all_exist, bool overwrite, std::string_view label, std::string_view waiting,
                std::string overwrite_message) {
    if (!all_exist) {
        row.status = "pending";
        row.message = waiting;
    } else if (overwrite) {
        row.status = "pending";
        row.message = std::move(overwrite_message);
    } else {
        row.status = "exists";
        row.message = fmt::format("已存在同名 {}，默认跳过", label);
    }
}

// Byte order of the path text (std::string compares as unsigned char).
template <class Row>
void sort_by_path(std::vector<Row>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.path < b.path; });
}

}  // namespace

std::expected<std::vector<SubtitleFileItem>, std::string> scan_media_files(const SubtitleScanRequest& request,
                                                                           const WalkHooks& hooks) {
    if (!request.export_srt && !request.export_txt) return std::unexpected(std::string("至少选择一种输出格式：txt 或 srt"));
    const std::string_view label = subtitle_format_label(request.export_srt, request.export_txt);

    const auto media = [](const fs::path& file) { return is_scanned_video_file(file) || is_audio_file(file); };
    std::vector<SubtitleFileItem> rows;
    for (FoundFile& file : find_files(request.folders, media, hooks)) {
        auto row = placed<SubtitleFileItem>(std::move(file));
        row.srt_path = with_extension(row.path, "srt");
        // Both are queried whatever is requested.
        const bool srt_exists = output_exists(row.srt_path);
        const bool txt_exists = output_exists(with_extension(row.path, "txt"));
        const bool all_exist = (!request.export_srt || srt_exists) && (!request.export_txt || txt_exists);
        set_status(row, all_exist, request.overwrite, label, "等待生成", fmt::format("已存在同名 {}，将覆盖", label));
        rows.push_back(std::move(row));
    }
    sort_by_path(rows);
    return rows;
}

std::expected<std::vector<OcrFileItem>, std::string> scan_image_files(const DocumentScanRequest& request,
                                                                      const WalkHooks& hooks) {
    if (!request.export_md && !request.export_word) return std::unexpected(std::string("至少选择一种输出格式：md 或 Word"));
    const std::string_view label = document_format_label(request.export_md, request.export_word);

    std::vector<OcrFileItem> rows;
    for (FoundFile& file : find_files(request.folders, [](const fs::path& f) { return is_image_file(f); }, hooks)) {
        auto row = placed<OcrFileItem>(std::move(file));
        row.md_path = with_extension(row.path, "md");
        row.docx_path = with_extension(row.path, "docx");
        // The Word output is looked at only when the Markdown one does not
        // already decide that something is missing.
        const bool md_ok = !request.export_md || output_exists(row.md_path);
        const bool all_exist = md_ok && (!request.export_word || output_exists(row.docx_path));
        set_status(row, all_exist, request.overwrite, label, "等待识别", "已存在同名输出，将覆盖");
        rows.push_back(std::move(row));
    }
    sort_by_path(rows);
    return rows;
}

}  // namespace tavro
