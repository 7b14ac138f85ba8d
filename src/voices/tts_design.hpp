#pragma once
// The voice design catalogue: presets (categories of described voices) and
// emotion suffixes, kept in the user-editable data/tts_design.json. A
// catalogue built into the program takes the file's place whenever the file
// is missing or offers no usable voice.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/records.hpp"

namespace tavro {

// The built-in catalogue in the file's own pretty form (generated at build
// time from src/voices/tts_design_default.json).
std::string_view builtin_tts_design_text();

// data/tts_design.json
std::filesystem::path tts_design_path(const AppHandle& app);

// Usable: some voice, in any category, has a name and an instruct that are
// both non-blank after trimming (U+3000 counts as blank).
bool is_usable_design(const TtsDesignConfig& config);

// Writes the built-in catalogue to `path` (creating its folder, atomically,
// ending with one LF) and answers it. Errors: "内置默认 tts_design.json
// 无效：…", "创建 data 目录失败：…", "写入默认 tts_design.json 失败：…".
Result<TtsDesignConfig> default_tts_design(const std::filesystem::path& path);

// The file's catalogue, read anew on every call, when it reads and is
// usable (never written then); otherwise the default written over it. A file
// that exists but cannot be used is first kept as
// "tts_design.json.bak-<milliseconds>", so a hand edit with one slip does not
// lose the user's presets; when that rename fails nothing is replaced and
// the answer is "写入默认 tts_design.json 失败：…".
Result<TtsDesignConfig> load_tts_design_file(const AppHandle& app);

}  // namespace tavro
