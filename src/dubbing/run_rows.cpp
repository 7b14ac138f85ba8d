#include "dubbing/run_rows.hpp"

#include "dubbing/batch_store.hpp"

namespace tavro {

namespace {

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
    return run_statement(db, "UPDATE batches SET status = 'processing' WHERE id = ?1", batch_id);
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

Status update_task_status_if_async_id(Database& db, std::int64_t task_id, std::string_view async_task_id,
                                      std::string_view status, std::string_view message, std::int64_t updated_at) {
    return run_statement(db,
                         "UPDATE tasks SET status = ?1, message = ?2, updated_at = ?3 WHERE id = ?4 AND "
                         "async_task_id = ?5",
                         status, message, updated_at, task_id, async_task_id);
}

Status finish_task_if_async_id(Database& db, std::int64_t task_id, std::string_view async_task_id,
                               std::string_view audio_path, std::int64_t updated_at) {
    return run_statement(db,
                         "UPDATE tasks SET status = ?1, audio_path = ?2, message = ?3, async_task_id = NULL, "
                         "updated_at = ?4 WHERE id = ?5 AND async_task_id = ?6",
                         task_status::kDone, audio_path, task_message::kDone, updated_at, task_id, async_task_id);
}

Status fail_task_if_async_id(Database& db, std::int64_t task_id, std::string_view async_task_id,
                             std::string_view message, std::int64_t updated_at) {
    return run_statement(db,
                         "UPDATE tasks SET status = ?1, message = ?2, async_task_id = NULL, updated_at = ?3 "
                         "WHERE id = ?4 AND async_task_id = ?5",
                         task_status::kFailed, message, updated_at, task_id, async_task_id);
}

Status delete_all_batches(Database& db) {
    if (auto deleted = db.exec("DELETE FROM tasks"); !deleted) return deleted;
    return db.exec("DELETE FROM batches");
}

}  // namespace tavro
