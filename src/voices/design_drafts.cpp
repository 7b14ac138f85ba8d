#include "voices/design_drafts.hpp"

#include <mutex>

#include "core/atomic_file.hpp"
#include "core/file_read.hpp"
#include "core/input_file.hpp"
#include "core/record_readers.hpp"
#include "core/records_json.hpp"
#include "core/text.hpp"

namespace tavro {

namespace fs = std::filesystem;

fs::path design_drafts_path(const AppHandle& app) { return app.data_dir / "tts_design_drafts.json"; }

fs::path design_drafts_audio_dir(const AppHandle& app) {
    // remove_design_draft_audio gets no shared state; the folder is the same.
    const fs::path output_dir = app.state ? app.state->output_dir : app.data_dir / "tts_output";
    return output_dir / "voice_design_drafts";
}

namespace {

constexpr std::string_view kDraftsFolderName = "voice_design_drafts";

Status write_drafts_to(const fs::path& path, const std::vector<DesignDraft>& drafts) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("创建 data 目录失败：" + os_error_text(ec));
    auto written = write_file_atomically(path, design_drafts_file_text(drafts));
    if (!written) return fail("写入 tts_design_drafts.json 失败：" + written.error().message());
    return {};
}

bool is_usable_draft(const DesignDraft& draft) {
    if (trim(draft.local_id).empty() || trim(draft.voice_id).empty() || trim(draft.audio_path).empty()) return false;
    std::error_code ec;
    return fs::exists(fs::status(draft.audio_path, ec));
}

}  // namespace

std::vector<DesignDraft> load_design_drafts_file(const AppHandle& app) {
    const fs::path path = design_drafts_path(app);
    std::lock_guard lock(*app.data_files_lock);

    std::vector<DesignDraft> drafts;
    std::error_code ec;
    const bool present = fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
    if (present) {
        auto text = read_file_bytes(path);
        // A file that could not be read (locked, unreadable, a folder) may
        // still hold the list: it is answered as empty but never replaced.
        if (!text) return {};
        Result<std::vector<DesignDraft>> read = fail("invalid UTF-8");
        if (is_valid_utf8(*text)) read = read_design_drafts_file(*text);
        if (read) {
            drafts = std::move(*read);
        } else if (!keep_as_backup(path)) {
            return {};  // what it holds would be lost
        }
    }

    std::vector<DesignDraft> kept;
    for (auto& draft : drafts) {
        if (is_usable_draft(draft)) kept.push_back(std::move(draft));
    }
    (void)write_drafts_to(path, kept);  // a failed rewrite is not reported
    return kept;
}

Status write_design_drafts(const AppHandle& app, const SaveDesignDraftsArgs& args) {
    std::lock_guard lock(*app.data_files_lock);
    return write_drafts_to(design_drafts_path(app), args.drafts);
}

bool is_valid_draft_local_id(std::string_view id) noexcept {
    for (char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return !id.empty();
}

Result<std::string> persist_design_draft_file(const AppHandle& app, const PersistDesignDraftAudioArgs& args) {
    const fs::path source{std::string(trim(args.audio_path))};
    std::error_code ec;
    if (!fs::exists(fs::status(source, ec))) return fail("暂存音频不存在");
    const std::string id(trim(args.local_id));
    if (id.empty()) return fail("localId 为空");
    if (!is_valid_draft_local_id(id)) return fail("localId 非法");

    const fs::path folder = design_drafts_audio_dir(app);
    fs::create_directories(folder, ec);
    if (ec) return fail("创建暂存音频目录失败：" + os_error_text(ec));
    const fs::path target = folder / (id + ".wav");
    // Copied through a temporary file and renamed, so an earlier copy is
    // replaced only by a complete one.
    auto bytes = read_input_file(source, InputKind::audio);
    if (!bytes) return fail("复制暂存音频失败：" + bytes.error().error.message());
    auto written = write_file_atomically(target, *bytes);
    if (!written) return fail("复制暂存音频失败：" + written.error().message());
    return target.string();
}

void remove_design_draft_file(const AppHandle& app, const RemoveDesignDraftAudioArgs& args) {
    const fs::path path{std::string(trim(args.audio_path))};
    std::error_code ec;
    const fs::file_status link_status = fs::symlink_status(path, ec);
    if (ec || !(fs::is_regular_file(link_status) || fs::is_symlink(link_status))) return;

    bool named = false;
    for (const auto& part : path.relative_path()) named = named || part.native() == kDraftsFolderName;
    const fs::path name = path.filename();
    if (!named || name.empty() || name == "." || name == "..") return;

    // The folder the entry really lies in: a ".." or a linked folder on the
    // way cannot lead outside the drafts folder.
    const fs::path parent = fs::canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
    if (ec) return;
    const fs::path drafts = fs::canonical(design_drafts_audio_dir(app), ec);
    if (ec || parent != drafts) return;
    fs::remove(parent / name, ec);  // a symlink is unlinked, never followed; errors ignored
}

}  // namespace tavro
