#pragma once
// Command clear_batches: every batch and task row goes, and so does the
// output folder's content, except the voice library's own folders.

#include <expected>
#include <string>

#include "core/app_state.hpp"

namespace tavro {

// Folders of the output folder that clearing keeps: the voice previews, the
// audio of saved voice-design drafts, and recordings (including one being
// written).
inline constexpr std::string_view kClearWhileRunningText = "有批次正在生成，请先停止生成，再清除批次";

inline constexpr std::string_view kKeptOutputEntries[] = {"preview_cache", "voice_design_drafts",
                                                          "clone_recordings"};

// Refused with kClearWhileRunningText while a batch is being synthesised (or
// restored): the run would write its audio and rows again into what was just
// cleared. No batch can start meanwhile. Holds the database lock throughout. Fails only when a delete statement
// fails (or the lock is poisoned); removal failures are ignored. Symbolic
// links are removed as links, never followed.
std::expected<void, std::string> clear_all_batches(const AppState& state);

// The command.
std::expected<void, std::string> clear_batches(const AppHandle& app);

}  // namespace tavro
