#pragma once
// voice_meta.json: the display names (aliases) the user gave to voices.
//
// Every change is a read-change-write of the whole file. Changes go through
// update_voice_meta, which serialises them inside the process (alias saves,
// deletions and training may run at the same time), keeps a file that exists
// but cannot be read as a ".bak-<ms>" copy before replacing it, and replaces
// the file atomically.

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/records.hpp"

namespace tavro {

// data/voice_meta.json. When it does not exist and one lies beside the
// executable (older versions kept it there), that one is moved into data/
// first; a failed move is ignored.
std::filesystem::path voice_meta_path(const AppHandle& app);

// The aliases; an empty map when the file is missing, unreadable or not of
// the form {"aliases": {string: string}}. Never fails.
VoiceMetaFile load_voice_meta(const AppHandle& app);

// Writes the file whole (pretty, two spaces, no final line feed), creating
// its folder. Errors are the system's text.
Status save_voice_meta(const AppHandle& app, const VoiceMetaFile& meta);

// Loads, applies `change` and saves, holding the process-wide voice_meta
// lock throughout. An existing file that does not load is first renamed to
// "voice_meta.json.bak-<milliseconds>" so its content is not lost.
Status update_voice_meta(const AppHandle& app, const std::function<void(VoiceMetaFile&)>& change);

struct SaveVoiceAliasArgs {
    std::string voice_id;
    std::string name;
};
// save_voice_alias {voiceId, name}: trims both ("voice_id 不能为空" is
// checked before "显示名称不能为空"), stores the alias and answers the item.
Result<VoiceItem> save_voice_alias(const AppHandle& app, const SaveVoiceAliasArgs& args);

}  // namespace tavro
