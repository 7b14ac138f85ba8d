#pragma once
// The folder scans that list the files a recognition batch can work on, with
// a status telling in advance whether the requested outputs already exist.
// The batches decide again from the disk; a row's status is information.

#include <expected>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "recognition/folder_walk.hpp"

namespace tavro {

struct SubtitleScanRequest {
    std::vector<std::string> folders;
    bool overwrite = false;
    bool export_txt = false;
    bool export_srt = false;
};

struct DocumentScanRequest {
    std::vector<std::string> folders;
    bool overwrite = false;
    bool export_md = false;
    bool export_word = false;
};

// Command scan_asr_folders: the audio and video files under the folders, in
// byte order of their path (stable, not de-duplicated). The only error is
// "至少选择一种输出格式：txt 或 srt", checked before any folder is looked at.
// Names that are not UTF-8 are listed with U+FFFD in their texts.
std::expected<std::vector<SubtitleFileItem>, std::string> scan_media_files(const SubtitleScanRequest& request,
                                                                           const WalkHooks& hooks = {});

// Command scan_ocr_folders: the same for images; the only error is
// "至少选择一种输出格式：md 或 Word".
std::expected<std::vector<OcrFileItem>, std::string> scan_image_files(const DocumentScanRequest& request,
                                                                      const WalkHooks& hooks = {});

}  // namespace tavro
