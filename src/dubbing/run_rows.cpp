/*
 * Each batch-row update is a single statement run through run_statement. Clearing is the one
 * multi-statement step, and it runs inside a transaction.
 */
#include "dubbing/run_rows.hpp"

#include "dubbing/batch_store.hpp"

namespace tavro {

namespace {

// The fold over the comma operator evaluates left to right, so the first value binds to ?1, the
// second to ?2, and so on.
template <class... Values>
Status run_statement(Database& db, std::string_view sql, const Values&... values) {
    auto statement = db.prepare(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    int index = 0;
    (statement->bind(++index, values), ...);
    return statement->run();
}

}  // namespace

Status mark_batch_processing(Database& db, std::string_view batch_id) {
    if (auto marked = run_statement(db, "UPDATE batches SET status = 'processing' WHERE id = ?1", batch_id); !marked)
        return marked;
    // A stale or forged id: a run of nothing must not answer as if it ran.
    if (db.changes() == 0) return fail(std::string(kNoSuchBatchText));
    return {};
}

Status set_batch_status(Database& db, std::string_view batch_id, std::string_view status) {
    return run_statement(db, "UPDATE batches SET status = ?1 WHERE id = ?2", status, batch_id);
}

Status set_batch_merged(Database& db, std::string_view batch_id, std::string_view merged_path) {
    return run_statement(db, "UPDATE batches SET status = 'done', merged_path = ?1 WHERE id = ?2", merged_path,
                         batch_id);
}

Status set_batch_merge_failed(Database& db, std::string_view batch_id) {
    return run_statement(db, "UPDATE batches SET status = 'failed', merged_path = NULL WHERE id = ?1", batch_id);
}

Status delete_all_batches(Database& db) {
    // BEGIN IMMEDIATE takes SQLite's write lock before any delete. A busy database fails here,
    // before any row is touched.
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return begun;
    Status deleted = db.exec("DELETE FROM tasks");
    if (deleted) deleted = db.exec("DELETE FROM batches");
    if (deleted) deleted = db.exec("COMMIT");
    // The rollback's own result is dropped, so the caller sees the first failure.
    if (!deleted) (void)db.exec("ROLLBACK");
    return deleted;
}

}  // namespace tavro
