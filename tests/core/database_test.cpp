/*
 * Exercises the Database wrapper against real SQLite files in temporary folders. It covers
 * opening, the schema and its start-up column migration, prepared statements with chained binds,
 * and the engine error texts the wrapper passes on. The helpers open and migrate a file, list
 * tables and columns through SQLite's catalog, and insert a batch and a task so the foreign key
 * between them can be tested. Reopening the same path in a new Database checks what survives
 * closing.
 */
#include "core/database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tavro {
namespace {

using test::TempDir;

Database open_ok(const std::filesystem::path& path) {
    auto db = Database::open(path);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
    return std::move(*db);
}

// Opens the file, applies the schema, then runs the start-up migration. It is used for new files
// and for reopening existing ones, so the schema step must accept tables that are already there.
Database fresh_database(const std::filesystem::path& path) {
    Database db = open_ok(path);
    auto schema = db.apply_schema();
    EXPECT_TRUE(schema.has_value()) << (schema ? "" : schema.error().message());
    db.run_startup_migration();
    return db;
}

std::vector<std::string> column_names(Database& db, const char* table) {
    auto stmt = db.prepare(std::string("PRAGMA table_info(") + table + ")");
    EXPECT_TRUE(stmt.has_value());
    std::vector<std::string> names;
    // step answers true for a row and false when done. An error also ends the loop, because the
    // result then holds no value.
    while (auto row = stmt->step()) {
        if (!*row) break;
        names.push_back(stmt->column_text(1));
    }
    return names;
}

std::vector<std::string> table_names(Database& db) {
    // The LIKE filter drops SQLite's internal tables, and ORDER BY makes the list independent of
    // creation order.
    auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    std::vector<std::string> names;
    while (auto row = stmt->step()) {
        if (!*row) break;
        names.push_back(stmt->column_text(0));
    }
    return names;
}

void insert_batch(Database& db, const char* id) {
    auto stmt = db.prepare(
        "INSERT INTO batches(id, source_name, voice_id, speed, merged_path, status, created_at) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    ASSERT_TRUE(stmt.has_value());
    // merged_path is bound as NULL, and created_at is a fixed time of 0.
    stmt->bind(1, id).bind(2, "src.txt").bind(3, "v1").bind(4, 1.0).bind(5, nullptr).bind(6, "pending").bind(7, 0);
    ASSERT_TRUE(stmt->run().has_value());
}

// Returns the result instead of asserting, so tests can expect the foreign-key failure.
Status insert_task(Database& db, const char* batch_id) {
    auto stmt = db.prepare(
        "INSERT INTO tasks(batch_id, seq, text, voice_id, speed, status, created_at, updated_at) "
        "VALUES(?1, 1, ?2, 'v1', 1.0, 'pending', 0, 0)");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, batch_id).bind(2, "你好");
    return stmt->run();
}

// The eleven task columns the schema creates, in order, before async_task_id is added.
const std::vector<std::string> kTaskColumns = {
    "id", "batch_id", "seq", "text", "voice_id", "speed", "status",
    "audio_path", "message", "created_at", "updated_at"};

// Only apply_schema runs at first, so the first checks see the tables before any migration.
TEST(Database, FreshFileGetsThreeTablesAndTasksGainsTheTwelfthColumn) {
    TempDir dir;
    Database db = open_ok(dir / "tavrotts_tasks.db");
    ASSERT_TRUE(db.apply_schema().has_value());

    EXPECT_EQ(table_names(db), (std::vector<std::string>{"app_settings", "batches", "tasks"}));
    EXPECT_EQ(column_names(db, "batches"),
              (std::vector<std::string>{"id", "source_name", "voice_id", "speed", "merged_path", "status", "created_at"}));
    EXPECT_EQ(column_names(db, "app_settings"), (std::vector<std::string>{"key", "value"}));
    EXPECT_EQ(column_names(db, "tasks"), kTaskColumns);

    // Whether the engine accepts the IF NOT EXISTS form or not, start-up goes
    // on and the plain form then leaves exactly one new column.
    db.run_startup_migration();
    db.add_async_task_id_column();
    auto with_column = kTaskColumns;
    with_column.push_back("async_task_id");
    EXPECT_EQ(column_names(db, "tasks"), with_column);

    db.add_async_task_id_column();  // fails harmlessly once the column exists
    EXPECT_EQ(column_names(db, "tasks"), with_column);
}

// Rows written and closed in the first scope are read back after reopening. A task row never given
// async_task_id reads as NULL.
TEST(Database, OldSchemaGainsTheColumnAndOldRowsReadNull) {
    TempDir dir;
    const auto path = dir / "old.db";
    {
        Database db = fresh_database(path);
        insert_batch(db, "b1");
        ASSERT_TRUE(insert_task(db, "b1").has_value());
    }
    Database db = fresh_database(path);
    db.add_async_task_id_column();
    auto stmt = db.prepare("SELECT async_task_id, message FROM tasks");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_EQ(stmt->step().value(), true);
    EXPECT_TRUE(stmt->is_null(0));
    EXPECT_EQ(stmt->column_optional_text(0), std::nullopt);
    EXPECT_EQ(stmt->column_text(1), "");  // the DEFAULT '' of message
    // A second step returns false: the single inserted task is the only row.
    EXPECT_EQ(stmt->step().value(), false);
}

TEST(Database, OpeningTwiceKeepsRowsAndSchema) {
    TempDir dir;
    const auto path = dir / "twice.db";
    {
        Database db = fresh_database(path);
        db.add_async_task_id_column();
        insert_batch(db, "b1");
    }
    Database db = fresh_database(path);
    db.add_async_task_id_column();
    // Twelve is the eleven original columns plus async_task_id; repeating the add after reopening
    // does not duplicate it.
    EXPECT_EQ(column_names(db, "tasks").size(), 12u);
    auto stmt = db.prepare("SELECT count(*) FROM batches");
    ASSERT_EQ(stmt->step().value(), true);
    EXPECT_EQ(stmt->column_int(0), 1);
}

TEST(Database, ForeignKeysAreEnforcedWithTheEngineText) {
    TempDir dir;
    Database db = fresh_database(dir / "fk.db");

    // The task names a batch that does not exist, so the insert is refused.
    auto orphan = insert_task(db, "missing");
    ASSERT_FALSE(orphan.has_value());
    EXPECT_EQ(orphan.error().message(), "FOREIGN KEY constraint failed");

    insert_batch(db, "b1");
    ASSERT_TRUE(insert_task(db, "b1").has_value());
    // Deleting a batch that still has a task is refused rather than removing the task with it.
    auto del = db.prepare("DELETE FROM batches WHERE id = ?1");
    del->bind(1, "b1");
    auto deleted = del->run();
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().message(), "FOREIGN KEY constraint failed");
}

TEST(Database, EmptyTextIsStoredAsEmptyNotNull) {
    TempDir dir;
    Database db = fresh_database(dir / "empty.db");
    auto put = db.prepare("INSERT INTO app_settings(key, value) VALUES(?1, ?2)");
    // A default string_view has a null data pointer, yet it must still bind as zero-length text.
    put->bind(1, "k").bind(2, std::string_view{});
    ASSERT_TRUE(put->run().has_value());
    auto get = db.prepare("SELECT value IS NULL, length(value) FROM app_settings");
    ASSERT_EQ(get->step().value(), true);
    // value IS NULL gives 0 and length gives 0: stored, but empty.
    EXPECT_EQ(get->column_int(0), 0);
    EXPECT_EQ(get->column_int(1), 0);
}

TEST(Database, ErrorsCarryTheEngineText) {
    TempDir dir;
    Database db = fresh_database(dir / "err.db");

    auto bad_sql = db.prepare("SELEC 1");
    ASSERT_FALSE(bad_sql.has_value());
    EXPECT_EQ(bad_sql.error().message(), "near \"SELEC\": syntax error");

    auto exec = db.exec("INSERT INTO nowhere VALUES(1)");
    ASSERT_FALSE(exec.has_value());
    EXPECT_EQ(exec.error().message(), "no such table: nowhere");

    auto out_of_range = db.prepare("SELECT ?1");
    // The statement has one parameter, so binding number 2 is out of range. The test reads that
    // error from step, not from bind.
    out_of_range->bind(2, "x");
    auto step = out_of_range->step();
    ASSERT_FALSE(step.has_value());
    EXPECT_EQ(step.error().message(), "column index out of range");

    auto not_null = db.prepare("INSERT INTO app_settings(key, value) VALUES(?1, ?2)");
    // nullptr binds SQL NULL, which the NOT NULL value column refuses.
    not_null->bind(1, "k").bind(2, nullptr);
    auto run = not_null->run();
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message(), "NOT NULL constraint failed: app_settings.value");
}

TEST(Database, OpenFailures) {
    TempDir dir;
    // a regular file where the folder is expected
    test::write_file(dir / "file", "x");
    auto under_file = Database::open(dir / "file" / "db.sqlite");
    ASSERT_FALSE(under_file.has_value());
    EXPECT_EQ(under_file.error().message(), "unable to open database file");

    // A name that is not valid UTF-8 is refused, and no file is created under it.
    auto not_utf8 = Database::open(dir / std::string("bad\xff.db"));
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / std::string("bad\xff.db")));

    // The explicit length keeps the embedded NUL in the name; the check on "a" shows that nothing
    // was created under the part before it.
    auto with_nul = Database::open(dir / std::string("a\0b.db", 6));
    ASSERT_FALSE(with_nul.has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(Database, BusyTimeoutAndForeignKeysAreSetOnOpen) {
    TempDir dir;
    Database db = open_ok(dir / "pragmas.db");
    auto fk = db.prepare("PRAGMA foreign_keys");
    ASSERT_EQ(fk->step().value(), true);
    EXPECT_EQ(fk->column_int(0), 1);
    auto busy = db.prepare("PRAGMA busy_timeout");
    ASSERT_EQ(busy->step().value(), true);
    // busy_timeout is in milliseconds, so the wait on a locked file is five seconds.
    EXPECT_EQ(busy->column_int(0), 5000);
    // no other pragma: the journal stays the engine's default
    auto journal = db.prepare("PRAGMA journal_mode");
    ASSERT_EQ(journal->step().value(), true);
    EXPECT_EQ(journal->column_text(0), "delete");
}

}  // namespace
}  // namespace tavro
