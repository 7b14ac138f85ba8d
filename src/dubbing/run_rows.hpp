#pragma once
// The batch-row statements of a run (its start and its end) and the task-row
// writes of the latest-batch refresh, which only apply while the row still
// carries the service task id the refresh asked about. The caller holds the
// `db` lock.

#include <cstdint>
#include <string_view>

#include "core/database.hpp"
#include "core/error.hpp"

namespace tavro {

// "UPDATE batches SET status = 'processing' WHERE id = ?1"
Status mark_batch_processing(Database& db, std::string_view batch_id);
// "UPDATE batches SET status = ?1 WHERE id = ?2"
Status set_batch_status(Database& db, std::string_view batch_id, std::string_view status);
// "UPDATE batches SET status = 'done', merged_path = ?1 WHERE id = ?2"
Status set_batch_merged(Database& db, std::string_view batch_id, std::string_view merged_path);
// "UPDATE batches SET status = 'failed', merged_path = NULL WHERE id = ?1"
Status set_batch_merge_failed(Database& db, std::string_view batch_id);

// Status and message, when the row still has `async_task_id`.
Status update_task_status_if_async_id(Database& db, std::int64_t task_id, std::string_view async_task_id,
                                      std::string_view status, std::string_view message, std::int64_t updated_at);
// Done with its audio and without a service id, when the row still has `async_task_id`.
Status finish_task_if_async_id(Database& db, std::int64_t task_id, std::string_view async_task_id,
                               std::string_view audio_path, std::int64_t updated_at);
// Failed with the message and without a service id, when the row still has `async_task_id`.
Status fail_task_if_async_id(Database& db, std::int64_t task_id, std::string_view async_task_id,
                             std::string_view message, std::int64_t updated_at);

// "DELETE FROM tasks", then "DELETE FROM batches" (tasks first: they point at batches).
Status delete_all_batches(Database& db);

}  // namespace tavro
