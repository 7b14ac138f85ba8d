#include "core/database.hpp"

#include <sqlite3.h>

#include <utility>

#include "core/text.hpp"

namespace tavro {

namespace {

// Read-write, create, URI names, no per-connection engine mutex (the `db`
// mutex of the application state guards the connection), and extended result
// codes in every error.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
static_assert((kOpenFlags & ~SQLITE_OPEN_EXRESCODE) == 0x8046);

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS batches (
  id TEXT PRIMARY KEY,
  source_name TEXT NOT NULL,
  voice_id TEXT NOT NULL,
  speed REAL NOT NULL,
  merged_path TEXT,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tasks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  batch_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  text TEXT NOT NULL,
  voice_id TEXT NOT NULL,
  speed REAL NOT NULL,
  status TEXT NOT NULL,
  audio_path TEXT,
  message TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  FOREIGN KEY(batch_id) REFERENCES batches(id)
);
CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// SQLite 3.40 rejects this form ("near \"EXISTS\": syntax error"); newer
// engines may accept it. Either way start-up goes on.
constexpr const char* kStartupMigrationSql =
    "ALTER TABLE tasks ADD COLUMN IF NOT EXISTS async_task_id TEXT";
// Fails harmlessly ("duplicate column name") once the column exists.
constexpr const char* kAddAsyncTaskIdSql = "ALTER TABLE tasks ADD COLUMN async_task_id TEXT";

Error engine_error(sqlite3* db) { return Error(sqlite3_errmsg(db)); }

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_status_(std::move(other.bind_status_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        bind_status_ = std::move(other.bind_status_);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

namespace {
// Keeps the first bind failure; the engine's message is taken right away,
// before a later call can overwrite it.
void note_bind(Status& status, sqlite3* db, int rc) {
    if (rc != SQLITE_OK && status) status = std::unexpected(engine_error(db));
}
}  // namespace

Statement& Statement::bind(int index, std::string_view text) {
    if (!stmt_) return *this;
    // A null pointer would bind SQL NULL, and an empty string_view may carry one.
    const char* data = text.data() ? text.data() : "";
    note_bind(bind_status_, db_,
              sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (stmt_) note_bind(bind_status_, db_, sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    if (stmt_) note_bind(bind_status_, db_, sqlite3_bind_double(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
    if (stmt_) note_bind(bind_status_, db_, sqlite3_bind_null(stmt_, index));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

Result<bool> Statement::step() {
    if (!bind_status_) return std::unexpected(bind_status_.error());
    if (!stmt_) return false;  // empty SQL text: nothing to run
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(engine_error(db_));
}

Status Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
    }
}

bool Statement::is_null(int column) const {
    return !stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::column_int(int column) const {
    return stmt_ ? sqlite3_column_int64(stmt_, column) : 0;
}

double Statement::column_double(int column) const {
    return stmt_ ? sqlite3_column_double(stmt_, column) : 0.0;
}

std::string Statement::column_text(int column) const {
    if (!stmt_) return {};
    const auto* text = sqlite3_column_text(stmt_, column);
    if (!text) return {};
    const int size = sqlite3_column_bytes(stmt_, column);
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return column_text(column);
}

// ---- Database ----

Result<Database> Database::open(const std::filesystem::path& path) {
    // The engine takes a NUL-terminated UTF-8 name; anything else is refused
    // here rather than silently opening a different file.
    const std::string& name = path.native();
    if (name.find('\0') != std::string::npos)
        return fail("path contains a NUL character: " + path_display(path));
    if (!is_valid_utf8(name)) return fail("path is not valid UTF-8: " + path_display(path));

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &raw, kOpenFlags, nullptr);
    if (rc != SQLITE_OK) {
        Error error(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        sqlite3_close_v2(raw);
        return std::unexpected(std::move(error));
    }
    Database db(raw);
    if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) return std::unexpected(db.last_error());
    // The schema declares a foreign key, but Debian's engine leaves enforcement
    // off unless the connection asks for it.
    if (auto on = db.exec("PRAGMA foreign_keys=ON"); !on) return std::unexpected(on.error());
    return db;
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Database::~Database() {
    // close_v2 defers the close until any statement still alive is finalised.
    if (db_) sqlite3_close_v2(db_);
}

Status Database::exec(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    Error error(message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return std::unexpected(std::move(error));
}

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data() ? sql.data() : "", static_cast<int>(sql.size()),
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(last_error());
    }
    return Statement(db_, stmt);
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Database::changes() const { return sqlite3_changes(db_); }

Status Database::apply_schema() { return exec(kSchemaSql); }

void Database::run_startup_migration() { (void)exec(kStartupMigrationSql); }

void Database::add_async_task_id_column() { (void)exec(kAddAsyncTaskIdSql); }

Error Database::last_error() const { return engine_error(db_); }

}  // namespace tavro
