#pragma once
// The application log: spdlog logger "tavro_tts_lib" writing to standard
// output and data/logs/tavro_tts.log, level Info (SPDLOG_LEVEL may lower it
// for diagnosis).

#include <filesystem>
#include <memory>

#include <spdlog/logger.h>

namespace tavro {

inline constexpr const char* kLoggerName = "tavro_tts_lib";

// Creates the logger (once; later calls return the same one) and makes it
// spdlog's default. A log file that cannot be opened leaves standard output
// alone as the target.
std::shared_ptr<spdlog::logger> setup_logging(const std::filesystem::path& logs_dir);

// The start line: re-runs app_paths (so the legacy move runs again) and logs
// "Tavro_TTS 启动 v0.1.11 | 数据目录: <database file>" at Info, when Info is enabled.
void log_start_line();
void log_start_line_in(const std::filesystem::path& exe_folder);

}  // namespace tavro
