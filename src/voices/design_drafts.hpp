#pragma once
// Design drafts: designed voices kept for comparing by ear before one is
// trained. The list lives in data/tts_design_drafts.json (the page decides
// its content and order); each draft's audio is copied to
// output_dir/voice_design_drafts/{localId}.wav.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/records.hpp"

namespace tavro {

// data/tts_design_drafts.json
std::filesystem::path design_drafts_path(const AppHandle& app);

// output_dir/voice_design_drafts
std::filesystem::path design_drafts_audio_dir(const AppHandle& app);

// The drafts that are still usable: localId, voiceId and audioPath not blank
// and the stored audioPath naming something that exists (a file or folder).
// The kept list is written back, so drafts whose audio went are dropped for
// good. A missing file, or one that does not read as a list of drafts,
// gives []; a file that exists but does not read is first kept as
// "tts_design_drafts.json.bak-<milliseconds>", and one that could not be
// read at all (other than "not found") is left as it is. Never fails.
std::vector<DesignDraft> load_design_drafts_file(const AppHandle& app);

struct SaveDesignDraftsArgs {
    std::vector<DesignDraft> drafts;
};
// save_design_drafts {drafts}: writes the list exactly as given (pretty, no
// final LF, "[]" when empty), atomically. Errors: "创建 data 目录失败：…",
// "写入 tts_design_drafts.json 失败：…".
Status write_design_drafts(const AppHandle& app, const SaveDesignDraftsArgs& args);

// A draft id becomes a file name: only ASCII letters, digits, "-" and "_".
bool is_valid_draft_local_id(std::string_view id) noexcept;

struct PersistDesignDraftAudioArgs {
    std::string audio_path;
    std::string local_id;
};
// persist_design_draft_audio {audioPath, localId}: copies the designed audio
// to {localId}.wav in the drafts folder, replacing an earlier copy, and
// answers the copy's path. Both arguments are trimmed. Errors, in order:
// "暂存音频不存在", "localId 为空", "localId 非法", "创建暂存音频目录失败：…",
// "复制暂存音频失败：…".
Result<std::string> persist_design_draft_file(const AppHandle& app, const PersistDesignDraftAudioArgs& args);

struct RemoveDesignDraftAudioArgs {
    std::string audio_path;
};
// remove_design_draft_audio {audioPath}: deletes a draft's audio copy: only a
// regular file (a symlink is removed itself, never followed) whose path names
// a "voice_design_drafts" folder and whose resolved parent folder is exactly
// the real drafts folder. Anything else, and every failure, is ignored.
void remove_design_draft_file(const AppHandle& app, const RemoveDesignDraftAudioArgs& args);

}  // namespace tavro
