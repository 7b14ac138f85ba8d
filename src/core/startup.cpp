/*
 * Brings the program's core up before any window exists: it derives the data and output folders
 * from the program folder, opens and prepares the task database, and places it in shared
 * application state returned inside an AppHandle. exit_fatal is the matching failure path, which
 * callers use to report the returned error text and end the process.
 */
#include "core/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/app_paths.hpp"
#include "core/database.hpp"

namespace tavro {

namespace fs = std::filesystem;

void exit_fatal(const std::string& text, void (*tell_user)(const std::string&)) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (tell_user) tell_user(text);
    std::exit(kFatalExitStatus);
}

std::expected<AppHandle, std::string> start_core_in(const fs::path& exe_folder) {
    const fs::path data = data_dir_in(exe_folder);
    const AppPaths paths = app_paths_in(exe_folder);
    std::error_code ignored;
    // Errors go to `ignored`, so start-up continues even when a folder cannot be made.
    fs::create_directories(paths.output_dir, ignored);
    fs::create_directories(data / "logs", ignored);

    auto db = Database::open(paths.db_path);
    if (!db) return std::unexpected("打开 data/tavrotts_tasks.db 失败: " + db.error().chain());
    if (auto schema = db->apply_schema(); !schema)
        return std::unexpected("初始化数据库失败: " + schema.error().chain());
    db->run_startup_migration();  // outcome ignored: the engine may not know this form

    auto state = std::make_shared<AppState>();
    state->output_dir = paths.output_dir;
    // The opened Database is moved into a PoisonableMutex that the state shares.
    state->db = std::make_shared<PoisonableMutex<Database>>(std::move(*db));

    AppHandle app;
    app.state = std::move(state);
    app.exe_dir = exe_folder;
    app.data_dir = data;
    return app;
}

std::expected<AppHandle, std::string> start_core() { return start_core_in(exe_dir()); }

}  // namespace tavro
