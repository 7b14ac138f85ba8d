#pragma once
// The task database: one SQLite connection, statements prepared per use with
// positional parameters. Every use happens under AppState::db.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tavro {

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are 1-based, as ?1, ?2, ... in the SQL text.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::nullptr_t);
    Statement& bind(int index, const std::optional<std::string>& text);

    // One step: true when a row is ready, false when done.
    Result<bool> step();
    // Steps to the end (for statements that return no rows).
    Status run();

    bool is_null(int column) const;
    std::int64_t column_int(int column) const;
    double column_double(int column) const;
    std::string column_text(int column) const;  // "" for NULL
    std::optional<std::string> column_optional_text(int column) const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    Status bind_status_;  // the first bind failure, reported by step()
};

class Database {
public:
    // Opens read-write, creating the file, URI names allowed, no engine mutex,
    // extended result codes, busy timeout 5000 ms, foreign keys on.
    static Result<Database> open(const std::filesystem::path& path);

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Runs one or more statements without parameters.
    Status exec(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    std::int64_t last_insert_rowid() const;
    int changes() const;

    // The three CREATE TABLE IF NOT EXISTS statements.
    Status apply_schema();
    // "ALTER TABLE tasks ADD COLUMN IF NOT EXISTS async_task_id TEXT", outcome ignored.
    void run_startup_migration();
    // "ALTER TABLE tasks ADD COLUMN async_task_id TEXT", error ignored (before every task read).
    void add_async_task_id_column();

    sqlite3* handle() const noexcept { return db_; }

private:
    explicit Database(sqlite3* db) noexcept : db_(db) {}
    Error last_error() const;
    sqlite3* db_ = nullptr;
};

}  // namespace tavro
