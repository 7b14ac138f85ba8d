/*
 * Reads and writes voice_meta.json in the data folder. voice_meta_path is called before every load
 * or save; when the data file is absent, it moves a file found beside the executable into place.
 * load_checked tells a missing file apart from one that exists but will not read.
 * update_voice_meta uses that difference, under the data-files lock, to back up damaged content
 * before saving the changed map.
 */
#include "voices/voice_meta.hpp"

#include <mutex>
#include <optional>

#include "core/atomic_file.hpp"
#include "core/file_read.hpp"
#include "core/record_readers.hpp"
#include "core/records_json.hpp"
#include "core/text.hpp"

namespace tavro {

namespace fs = std::filesystem;

fs::path voice_meta_path(const AppHandle& app) {
    const fs::path path = app.data_dir / "voice_meta.json";
    std::error_code ec;
    // Because symlink_status is used, a dangling link at the data path counts as existing, and no
    // move happens over it.
    if (!fs::exists(fs::symlink_status(path, ec))) {
        const fs::path legacy = app.exe_dir / "voice_meta.json";
        if (fs::exists(fs::symlink_status(legacy, ec))) fs::rename(legacy, path, ec);  // failure ignored
    }
    return path;
}

namespace {

struct LoadedMeta {
    VoiceMetaFile meta;
    bool unreadable = false;  // the file exists but did not load
};

LoadedMeta load_checked(const fs::path& path) {
    std::error_code ec;
    // Only a definite not_found means missing; any other result goes on to a read, and a failed
    // read marks the file unreadable.
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return {};
    const auto text = read_file_bytes(path);
    if (!text) return {VoiceMetaFile{}, true};
    auto meta = read_voice_meta_file(*text);
    if (!meta) return {VoiceMetaFile{}, true};
    return {std::move(*meta), false};
}

Status save_to(const fs::path& path, const VoiceMetaFile& meta) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(os_error_text(ec));
    return write_file_atomically(path, voice_meta_file_text(meta));
}

}  // namespace

// Reads without taking the data-files lock, and any load error becomes an empty map.
VoiceMetaFile load_voice_meta(const AppHandle& app) { return load_checked(voice_meta_path(app)).meta; }

// Writes directly, without the lock or the backup step that update_voice_meta adds.
Status save_voice_meta(const AppHandle& app, const VoiceMetaFile& meta) {
    return save_to(voice_meta_path(app), meta);
}

Status update_voice_meta(const AppHandle& app, const std::function<void(VoiceMetaFile&)>& change) {
    std::lock_guard lock(*app.data_files_lock);
    const fs::path path = voice_meta_path(app);
    LoadedMeta loaded = load_checked(path);
    if (loaded.unreadable) {
        // Writing the new map would otherwise drop every alias the damaged
        // file still holds (for example one saved with a byte-order mark).
        auto kept = keep_as_backup(path);
        // When the backup fails, the change is not applied and the file stays as it was.
        if (!kept) return std::unexpected(std::move(kept.error()));
    }
    // The change runs on an empty map when the file was missing or unreadable.
    change(loaded.meta);
    return save_to(path, loaded.meta);
}

Result<VoiceItem> save_voice_alias(const AppHandle& app, const SaveVoiceAliasArgs& args) {
    const std::string id(trim(args.voice_id));
    const std::string display(trim(args.name));
    if (id.empty()) return fail("voice_id 不能为空");
    if (display.empty()) return fail("显示名称不能为空");
    // An existing alias for the same id is replaced.
    auto saved = update_voice_meta(app, [&](VoiceMetaFile& meta) { meta.aliases[id] = display; });
    if (!saved) return std::unexpected(std::move(saved.error()));
    return VoiceItem{id, display};
}

}  // namespace tavro
