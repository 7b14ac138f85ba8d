/*
 * Tests start_core_in, which creates data/ with its output and log folders under a given
 * executable folder, moves or opens the task database there, applies the schema and builds the
 * shared state. It also tests app_paths_in, exe_dir and the start log line. Each test uses a
 * TempDir as the executable folder.
 */
#include "core/startup.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/app_paths.hpp"
#include "core/logging.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Lists tables from sqlite_master, leaving out SQLite's own sqlite_ tables, so only what the
// schema created is compared.
std::set<std::string> table_names(AppHandle& app) {
    std::set<std::string> names;
    auto db = app.state->db->lock();
    EXPECT_TRUE(db.has_value());
    auto stmt = (*db)->prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    EXPECT_TRUE(stmt.has_value());
    while (stmt->step().value_or(false)) names.insert(stmt->column_text(0));
    return names;
}

TEST(Startup, FirstStartCreatesFoldersDatabaseAndState) {
    TempDir exe;
    {
    // Scoped so that this app's database is closed before the second start opens the same file.
    auto app = start_core_in(exe.path());
    ASSERT_TRUE(app) << app.error();
    EXPECT_TRUE(fs::is_directory(exe / "data" / "tts_output"));
    EXPECT_TRUE(fs::is_directory(exe / "data" / "logs"));
    EXPECT_TRUE(fs::is_regular_file(exe / "data" / "tavrotts_tasks.db"));
    EXPECT_EQ(table_names(*app), (std::set<std::string>{"app_settings", "batches", "tasks"}));
    EXPECT_EQ(app->state->output_dir, exe / "data" / "tts_output");
    EXPECT_EQ(app->data_dir, exe / "data");
    EXPECT_FALSE(app->state->cancel_requested->load());
    EXPECT_FALSE(app->state->force_stop_requested->load());

    // A second start finds the same database.
    app->state->db->lock().value()->exec("INSERT INTO app_settings VALUES ('k', 'v')").value();
    }
    auto again = start_core_in(exe.path());
    ASSERT_TRUE(again);
    auto db = again->state->db->lock();
    auto row = db.value()->prepare("SELECT value FROM app_settings WHERE key = 'k'").value();
    ASSERT_TRUE(row.step().value());
    EXPECT_EQ(row.column_text(0), "v");
}

// The old file beside the executable is moved into data/ when data/ has none; when data/ already
// has one, the old file is left untouched.
TEST(Startup, LegacyDatabaseMovesIntoDataUnlessOneIsThere) {
    {
        TempDir exe;
        {
            auto old = Database::open(exe / "tavrotts_tasks.db").value();
            old.exec("CREATE TABLE marker (x); INSERT INTO marker VALUES (42)").value();
        }
        auto app = start_core_in(exe.path());
        ASSERT_TRUE(app) << app.error();
        EXPECT_FALSE(fs::exists(exe / "tavrotts_tasks.db"));
        auto db = app->state->db->lock();
        auto row = db.value()->prepare("SELECT x FROM marker").value();
        ASSERT_TRUE(row.step().value());
        EXPECT_EQ(row.column_int(0), 42);
    }
    {
        TempDir exe;
        // Plain bytes, so any move or rewrite of this file would show in the reads below.
        write_file(exe / "tavrotts_tasks.db", "legacy bytes");
        fs::create_directories(exe / "data");
        { Database::open(exe / "data" / "tavrotts_tasks.db").value().apply_schema().value(); }
        const auto paths = app_paths_in(exe.path());
        EXPECT_EQ(paths.db_path, exe / "data" / "tavrotts_tasks.db");
        EXPECT_EQ(read_file(exe / "tavrotts_tasks.db"), "legacy bytes");
        EXPECT_TRUE(start_core_in(exe.path()));
        EXPECT_EQ(read_file(exe / "tavrotts_tasks.db"), "legacy bytes");
    }
}

// Each failure text is a fixed prefix for the step plus the engine's message. A regular file named
// data makes the open fail, and 4096 bytes of x make the schema step fail.
TEST(Startup, FatalTexts) {
    TempDir exe;
    write_file(exe / "data", "a regular file where the data folder should be");
    auto no_folder = start_core_in(exe.path());
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "打开 data/tavrotts_tasks.db 失败: unable to open database file");

    TempDir garbage;
    fs::create_directories(garbage / "data");
    write_file(garbage / "data" / "tavrotts_tasks.db", std::string(4096, 'x'));
    auto bad_schema = start_core_in(garbage.path());
    ASSERT_FALSE(bad_schema);
    EXPECT_EQ(bad_schema.error(), "初始化数据库失败: file is not a database");
}

TEST(Startup, ExeDirIsTheFolderOfThisProgram) {
    const fs::path dir = exe_dir();
    EXPECT_TRUE(dir.is_absolute());
    // Reading /proc/self/exe ties this test to Linux; the binary's own file name must exist inside
    // exe_dir().
    EXPECT_TRUE(fs::exists(dir / fs::read_symlink("/proc/self/exe").filename()));
}

TEST(Startup, LogFileGetsTheStartLine) {
    TempDir exe;
    ASSERT_TRUE(start_core_in(exe.path()));
    auto logger = setup_logging(exe / "data" / "logs");
    ASSERT_TRUE(logger);
    EXPECT_EQ(logger->name(), "tavro_tts_lib");
    // The start line is written through the logger set up just before, and it carries the full
    // database path.
    log_start_line_in(exe.path());
    const std::string log = read_file(exe / "data" / "logs" / "tavro_tts.log");
    const std::string expected =
        "Tavro_TTS 启动 v0.1.11 | 数据目录: " + (exe / "data" / "tavrotts_tasks.db").string();
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

}  // namespace
}  // namespace tavro
