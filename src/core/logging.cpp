#include "core/logging.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/app_paths.hpp"
#include "core/log_redaction.hpp"
#include "core/startup.hpp"
#include "core/text.hpp"

namespace tavro {

namespace {
constexpr std::size_t kLogFileMaxBytes = 5 * 1024 * 1024;
constexpr std::size_t kLogFilesKept = 3;
std::mutex g_setup_mutex;  // serialises the one-time creation only
}  // namespace

std::shared_ptr<spdlog::logger> setup_logging(const std::filesystem::path& logs_dir) {
    std::lock_guard lock(g_setup_mutex);
    if (auto existing = spdlog::get(kLoggerName)) return existing;

    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    try {
        sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (logs_dir / "tavro_tts.log").string(), kLogFileMaxBytes, kLogFilesKept));
    } catch (const spdlog::spdlog_ex&) {
        // data/logs unusable: keep logging to standard output.
    }
    auto logger = std::make_shared<spdlog::logger>(kLoggerName, make_redacting_sink(std::move(sinks)));
    logger->set_level(spdlog::level::info);
    spdlog::register_logger(logger);
    spdlog::set_default_logger(logger);
    // SPDLOG_LEVEL=debug shows the debug lines (where start-up time goes).
    spdlog::cfg::load_env_levels();
    // Lines are few; flushing each keeps the file complete if the process dies.
    logger->flush_on(std::min(logger->level(), spdlog::level::info));
    return logger;
}

void log_start_line_in(const std::filesystem::path& exe_folder) {
    auto logger = spdlog::get(kLoggerName);
    if (!logger || !logger->should_log(spdlog::level::info)) return;
    const AppPaths paths = app_paths_in(exe_folder);
    logger->info("Tavro_TTS 启动 v{} | 数据目录: {}", kAppVersion, path_display(paths.db_path));
}

void log_start_line() { log_start_line_in(exe_dir()); }

}  // namespace tavro
