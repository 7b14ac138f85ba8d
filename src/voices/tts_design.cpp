/*
 * Loads the voice design catalogue from the data folder while holding the shared data-files lock.
 * When the file cannot be used, any existing file is moved aside and the built-in catalogue is
 * written in its place. default_tts_design performs that write and returns the parsed built-in
 * catalogue.
 */
#include "voices/tts_design.hpp"

#include <mutex>

#include "core/atomic_file.hpp"
#include "core/file_read.hpp"
#include "core/record_readers.hpp"
#include "core/records_json.hpp"
#include "core/text.hpp"

namespace tavro {

namespace fs = std::filesystem;

fs::path tts_design_path(const AppHandle& app) { return app.data_dir / "tts_design.json"; }

bool is_usable_design(const TtsDesignConfig& config) {
    for (const auto& category : config.voice_list) {
        for (const auto& voice : category.voices) {
            // Returns at the first usable voice; an empty list or empty categories give false.
            if (!trim(voice.name).empty() && !trim(voice.instruct).empty()) return true;
        }
    }
    return false;
}

Result<TtsDesignConfig> default_tts_design(const fs::path& path) {
    auto config = read_tts_design_config(builtin_tts_design_text());
    if (!config) return fail("内置默认 tts_design.json 无效：" + config.error().message());
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("创建 data 目录失败：" + os_error_text(ec));
    // Always the freshly serialised form, never a copy of the built-in text
    // (a golden test keeps the two equal).
    auto written = write_file_atomically(path, tts_design_file_text(*config));
    if (!written) return fail("写入默认 tts_design.json 失败：" + written.error().message());
    return std::move(*config);
}

Result<TtsDesignConfig> load_tts_design_file(const AppHandle& app) {
    const fs::path path = tts_design_path(app);
    std::lock_guard lock(*app.data_files_lock);

    std::error_code ec;
    // symlink_status counts a dangling link as present, though the exists check that follows links
    // finds nothing there; such a link is then backed up.
    const bool present = fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
    if (fs::exists(fs::status(path, ec))) {
        // Bytes that are not valid UTF-8 take the same path as an unusable catalogue.
        if (auto text = read_file_bytes(path); text && is_valid_utf8(*text)) {
            if (auto config = read_tts_design_config(*text); config && is_usable_design(*config)) {
                return std::move(*config);
            }
        }
    }
    // Only something actually at the path is moved aside; when nothing is there, the code goes
    // straight to the default.
    if (present) {
        auto kept = keep_as_backup(path);
        if (!kept) return fail("写入默认 tts_design.json 失败：" + kept.error().message());
    }
    return default_tts_design(path);
}

}  // namespace tavro
