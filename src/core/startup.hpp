#pragma once
// Start-up up to the window: folders, the task database and the shared state.
// The shell's run() calls start_core() first and exits with 101 on failure.

#include <expected>
#include <filesystem>
#include <string>

#include "core/app_state.hpp"
#include "core/build_config.hpp"

namespace tavro {

inline constexpr const char* kAppVersion = build_config::kVersion;
inline constexpr const char* kAppIdentifier = "com.tavro.tts";
inline constexpr const char* kProductName = "Tavro_TTS";
// Exit status of every fatal start-up failure.
inline constexpr int kFatalExitStatus = 101;

// A fatal start-up failure: writes the text and a line break to standard
// error, then hands it to `tell_user` when given (the window shell shows it
// where a person started the program from a menu and sees no terminal), and
// ends the process with kFatalExitStatus.
[[noreturn]] void exit_fatal(const std::string& text, void (*tell_user)(const std::string&) = nullptr);

// Creates data/, runs app_paths (with the legacy move), creates
// data/tts_output and data/logs (errors ignored), opens the task database,
// applies the schema, runs the start-up migration (outcome ignored) and
// builds AppState. The handle's events, dialogs and launcher are left for
// the shell to fill in. On failure returns the text to write to standard
// error before exiting with kFatalExitStatus:
//   "打开 data/tavrotts_tasks.db 失败: <engine error>"
//   "初始化数据库失败: <engine error>"
std::expected<AppHandle, std::string> start_core();

// The same for a given program folder (start_core uses exe_dir()).
std::expected<AppHandle, std::string> start_core_in(const std::filesystem::path& exe_folder);

}  // namespace tavro
