/*
 * Reads and writes the batches and tasks rows through prepared statements whose parameters are
 * always bound. Reads go through StrictQuery, which checks each column's stored type before
 * converting it, so a row of the wrong shape fails instead of yielding zeros or numbers turned
 * into text. task_from_row and batch_from_row fill records column by column, in the order the
 * SELECTs list them. A column added to a query must therefore be added to the matching
 * read_columns call at the same position. Writes use the Database layer's own statement builder
 * instead.
 */
#include "dubbing/batch_store.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <memory>

namespace tavro {

namespace {

// Column order here is the field order in task_from_row: id is column 0, async_task_id column 9.
constexpr const char* kListTasksSql =
    "SELECT id, batch_id, seq, text, voice_id, speed, status, audio_path, message, async_task_id\n"
    "         FROM tasks WHERE batch_id = ?1 ORDER BY seq ASC";
// The subquery supplies column 6, read into task_count; a batch with no tasks reads 0, not NULL.
constexpr const char* kBatchSql =
    "SELECT b.id, b.source_name, b.voice_id, b.speed, b.merged_path, b.status,\n"
    "                (SELECT COUNT(*) FROM tasks t WHERE t.batch_id = b.id)\n"
    "         FROM batches b WHERE b.id = ?1";
// ?5: 0 keeps the service id, 1 writes ?6 there (NULL drops it).
// ?8: when not NULL, only a row still carrying that service id is written.
constexpr const char* kWriteTaskSql =
    "UPDATE tasks SET status = ?1, message = ?2, updated_at = ?3, audio_path = COALESCE(?4, audio_path), "
    "async_task_id = CASE WHEN ?5 THEN ?6 ELSE async_task_id END "
    "WHERE id = ?7 AND (?8 IS NULL OR async_task_id = ?8)";
// rowid grows with each insert, so the highest one is the newest row.
constexpr const char* kLatestBatchSql = "SELECT id FROM batches ORDER BY rowid DESC LIMIT 1";

// A query whose columns are read with their stored type checked first:
// sqlite3_column_text would silently turn an integer into text (and
// sqlite3_column_int64 text into 0), where a wrong type must fail the read.
class StrictQuery {
public:
    // On a failed prepare the half-made statement is finalized before the error is read;
    // finalizing a null statement is a harmless no-op in SQLite.
    static Result<StrictQuery> prepare(Database& db, const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return fail(sqlite3_errmsg(db.handle()));
        }
        return StrictQuery(db.handle(), stmt);
    }

    // An empty string_view may carry a null data pointer, and binding null would store SQL NULL,
    // so "" is bound to keep it as empty text. SQLITE_TRANSIENT makes SQLite copy the bytes, so
    // the view need not outlive the statement.
    Status bind_text(int index, std::string_view text) {
        const char* data = text.data() ? text.data() : "";
        if (sqlite3_bind_text64(stmt_.get(), index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
            return fail(sqlite3_errmsg(db_));
        return {};
    }

    // Three outcomes: true means a row is ready to read, false means the statement finished, and
    // any other code becomes an error carrying SQLite's message.
    Result<bool> step() {
        const int rc = sqlite3_step(stmt_.get());
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        return fail(sqlite3_errmsg(db_));
    }

    Result<std::string> text(int column) const {
        if (auto type = expect(column, SQLITE_TEXT, SQLITE_TEXT); !type) return std::unexpected(type.error());
        return raw_text(column);
    }
    // NULL is checked first and gives an empty optional; any other type than TEXT still fails
    // through text().
    Result<std::optional<std::string>> optional_text(int column) const {
        if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) return std::optional<std::string>();
        auto value = text(column);
        if (!value) return std::unexpected(value.error());
        return std::optional<std::string>(std::move(*value));
    }
    // Only INTEGER passes, so a REAL 1.5 or a TEXT "3" fails rather than being truncated or
    // parsed.
    Result<std::int64_t> integer(int column) const {
        if (auto type = expect(column, SQLITE_INTEGER, SQLITE_INTEGER); !type) return std::unexpected(type.error());
        return sqlite3_column_int64(stmt_.get(), column);
    }
    // REAL, or INTEGER read as a double (1 reads as 1.0).
    Result<double> real(int column) const {
        // FLOAT and INTEGER are the two accepted types; TEXT or NULL fail.
        if (auto type = expect(column, SQLITE_FLOAT, SQLITE_INTEGER); !type) return std::unexpected(type.error());
        return sqlite3_column_double(stmt_.get(), column);
    }

    // The row's columns, from the first, into the fields, each read by its
    // field's type; the first column of the wrong type fails the read.
    template <class... Fields>
    Status read_columns(Fields&... fields) const {
        // The fold over && evaluates left to right and stops at the first failed read, so column
        // counts up from 0 one field at a time and read holds that failure. With no fields, read
        // stays a success.
        int column = 0;
        Status read;
        (void)((read = read_column(column++, fields)) && ...);
        return read;
    }

private:
    Status read_column(int column, std::string& out) const { return assign(text(column), out); }
    Status read_column(int column, std::optional<std::string>& out) const { return assign(optional_text(column), out); }
    Status read_column(int column, std::int64_t& out) const { return assign(integer(column), out); }
    Status read_column(int column, double& out) const { return assign(real(column), out); }
    // A task status: one of its words, any other text fails the read.
    Status read_column(int column, TaskStatus& out) const {
        // For example, a stored "processing" maps through task_status_of_word; an unknown word
        // such as "running" fails and names its column index.
        auto word = text(column);
        if (!word) return std::unexpected(std::move(word.error()));
        const auto status = task_status_of_word(*word);
        if (!status) return fail(fmt::format("Invalid task status \"{}\" at index: {}", *word, column));
        out = *status;
        return {};
    }
    template <class T>
    static Status assign(Result<T> value, T& out) {
        if (!value) return std::unexpected(std::move(value.error()));
        out = std::move(*value);
        return {};
    }

    struct Finalizer {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    StrictQuery(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

    // Any type code other than the four listed, SQLITE_NULL included, prints as "Null".
    static const char* type_name(int type) {
        switch (type) {
            case SQLITE_INTEGER: return "Integer";
            case SQLITE_FLOAT: return "Real";
            case SQLITE_TEXT: return "Text";
            case SQLITE_BLOB: return "Blob";
            default: return "Null";
        }
    }
    // Passing the same type twice accepts exactly one type; real() passes two different ones.
    Status expect(int column, int allowed, int also_allowed) const {
        const int type = sqlite3_column_type(stmt_.get(), column);
        if (type == allowed || type == also_allowed) return {};
        const char* name = sqlite3_column_name(stmt_.get(), column);
        return fail(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), column,
                                name ? name : "?"));
    }
    // The byte count is taken after the text pointer, so it measures that same text; embedded zero
    // bytes are kept because the length comes from sqlite3_column_bytes, not from a terminator.
    std::string raw_text(int column) const {
        const auto* data = sqlite3_column_text(stmt_.get(), column);
        const int size = sqlite3_column_bytes(stmt_.get(), column);
        return data ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
    }

    // db_ is a borrowed connection used only for error messages; the statement alone is owned and
    // is finalized when the query dies.
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

Result<TaskItem> task_from_row(const StrictQuery& row) {
    TaskItem task;
    auto read = row.read_columns(task.id, task.batch_id, task.seq, task.text, task.voice_id, task.speed, task.status,
                                 task.audio_path, task.message, task.async_task_id);
    if (!read) return std::unexpected(std::move(read.error()));
    return task;
}

Result<BatchItem> batch_from_row(const StrictQuery& row) {
    BatchItem batch;
    auto read = row.read_columns(batch.id, batch.source_name, batch.voice_id, batch.speed, batch.merged_path,
                                 batch.status, batch.task_count);
    if (!read) return std::unexpected(std::move(read.error()));
    return batch;
}

}  // namespace

// Times before the epoch are clamped, so one second before 1970 gives 0 rather than -1.
std::int64_t unix_seconds(std::chrono::system_clock::time_point time) noexcept {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::int64_t now_unix_seconds() noexcept { return unix_seconds(std::chrono::system_clock::now()); }

// The column is added before the query is prepared, because the query names async_task_id and
// preparing it against a table without that column would fail.
Result<std::vector<TaskItem>> list_batch_tasks(Database& db, std::string_view batch_id) {
    // older databases lack the column; on newer ones this fails harmlessly
    db.add_async_task_id_column();
    auto query = StrictQuery::prepare(db, kListTasksSql);
    if (!query) return std::unexpected(std::move(query.error()));
    if (auto bound = query->bind_text(1, batch_id); !bound) return std::unexpected(std::move(bound.error()));
    std::vector<TaskItem> tasks;
    while (true) {
        auto row = query->step();
        if (!row) return std::unexpected(std::move(row.error()));
        // A finished statement ends the listing with every row read so far.
        if (!*row) return tasks;
        auto task = task_from_row(*query);
        if (!task) return std::unexpected(std::move(task.error()));
        tasks.push_back(std::move(*task));
    }
}

Result<BatchItem> get_batch_item(Database& db, std::string_view batch_id) {
    auto query = StrictQuery::prepare(db, kBatchSql);
    if (!query) return std::unexpected(std::move(query.error()));
    if (auto bound = query->bind_text(1, batch_id); !bound) return std::unexpected(std::move(bound.error()));
    auto row = query->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // A batch id that matches nothing reaches this line, since the statement finishes without a
    // row.
    if (!*row) return fail("Query returned no rows");
    return batch_from_row(*query);
}

// The three ServiceId cases map to ?5 and ?6 like this: keep binds 0 with NULL, so the stored id
// stays; store binds 1 with new_service_id; drop binds 1 with NULL, clearing the id.
Status write_task_row(Database& db, std::int64_t task_id, const TaskRowWrite& row) {
    auto statement = db.prepare(kWriteTaskSql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    const bool writes_id = row.service_id != ServiceId::keep;
    // An empty optional, bound as NULL in the drop case.
    const std::optional<std::string> no_id;
    return statement->bind(1, task_status_word(row.status))
        .bind(2, row.message)
        .bind(3, row.updated_at)
        .bind(4, row.audio_path)
        .bind(5, std::int64_t{writes_id ? 1 : 0})
        .bind(6, row.service_id == ServiceId::store ? row.new_service_id : no_id)
        .bind(7, task_id)
        .bind(8, row.only_if_service_id)
        .run();
}

// No batch rows gives an empty optional; an id stored as anything but text or NULL fails the read.
Result<std::optional<std::string>> latest_batch_id(Database& db) {
    auto query = StrictQuery::prepare(db, kLatestBatchSql);
    if (!query) return std::unexpected(std::move(query.error()));
    auto row = query->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<std::string>();
    return query->optional_text(0);
}

}  // namespace tavro
