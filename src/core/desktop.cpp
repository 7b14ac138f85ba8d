/*
 * Builds the dialog descriptions that the Dialogs interface hands to the window shell. Each maker
 * returns a DialogSpec with its kind, title, filters and suggested name. FileFilter turns
 * lower-case extensions into globs that match any letter case.
 */
#include "core/desktop.hpp"

#include <cctype>

namespace tavro {

namespace {

const std::vector<std::string> kAudioExtensions = {"wav", "mp3", "flac", "m4a", "ogg", "aac", "wma", "opus"};
const std::vector<std::string> kVideoExtensions = {"mp4", "mkv", "avi", "mov", "wmv", "flv",
                                                   "webm", "m4v", "ts", "mpeg", "mpg"};

// Copies a, then appends b, keeping both orders, so the combined filter lists the audio extensions
// before the video ones. A duplicate extension would appear twice.
std::vector<std::string> joined(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace

std::vector<std::string> FileFilter::glob_patterns() const {
    std::vector<std::string> patterns;
    patterns.reserve(extensions.size());
    for (const std::string& ext : extensions) {
        std::string glob = "*.";
        for (const char c : ext) {
            const auto u = static_cast<unsigned char>(c);
            // Only letters get a bracket pair; digits and other characters are copied as they are,
            // so "m4a" becomes "*.[mM]4[aA]".
            if (std::isalpha(u)) {
                glob += '[';
                glob += static_cast<char>(std::tolower(u));
                glob += static_cast<char>(std::toupper(u));
                glob += ']';
            } else {
                glob += c;
            }
        }
        patterns.push_back(std::move(glob));
    }
    return patterns;
}

DialogSpec save_audio_dialog_spec(std::string default_name) {
    return {DialogKind::save_file, "保存音频", {{"WAV 音频", {"wav"}}}, std::move(default_name)};
}

DialogSpec text_file_dialog_spec() {
    return {DialogKind::open_file, "导入文本", {{"文本文档", {"txt", "md", "markdown", "doc", "docx"}}}, std::nullopt};
}

// The first filter is the combined one, so it is the filter shown first.
DialogSpec audio_file_dialog_spec() {
    return {DialogKind::open_file,
            "选择参考音频或视频",
            {{"音视频文件", joined(kAudioExtensions, kVideoExtensions)},
             {"音频文件", kAudioExtensions},
             {"视频文件", kVideoExtensions}},
            std::nullopt};
}

// Folder pickers carry no filters and no suggested name.
DialogSpec asr_folder_dialog_spec() { return {DialogKind::pick_folder, "选择音视频文件夹", {}, std::nullopt}; }

DialogSpec ocr_folder_dialog_spec() { return {DialogKind::pick_folder, "选择图片文件夹", {}, std::nullopt}; }

}  // namespace tavro
