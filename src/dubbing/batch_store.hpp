#pragma once
// The shared reads and writes of the `batches` and `tasks` tables, and the
// status words and fixed task messages every dubbing job writes.
//
// Nothing here locks: callers hold AppState::db for the whole sequence of
// their statements and pass the locked connection in. Every statement runs
// on its own (no transaction), parameters are always bound, never formatted
// into the SQL text. Errors are the database layer's own messages.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database.hpp"
#include "core/error.hpp"
#include "core/records.hpp"

namespace tavro {

// Status words of task and batch rows.
namespace task_status {
inline constexpr std::string_view kPending = "pending";        // task and batch: created, not run
inline constexpr std::string_view kQueued = "queued";          // task only: waiting in the service's queue
inline constexpr std::string_view kProcessing = "processing";  // task: being synthesised; batch: a run is going
inline constexpr std::string_view kDone = "done";              // task: WAV written; batch: every task done
inline constexpr std::string_view kFailed = "failed";          // task: its error text is the message
inline constexpr std::string_view kCancelled = "cancelled";    // batch only (tasks never get it written)
}  // namespace task_status

// The fixed messages written with a task status.
namespace task_message {
inline constexpr std::string_view kPending = "待生成";
inline constexpr std::string_view kQueued = "排队中";
inline constexpr std::string_view kProcessing = "执行中";
inline constexpr std::string_view kDone = "已完成";
}  // namespace task_message

// Whole Unix seconds; 0 for a time before 1970.
std::int64_t unix_seconds(std::chrono::system_clock::time_point time) noexcept;
std::int64_t now_unix_seconds() noexcept;

// The batch's tasks in seq order. First adds the column async_task_id to a
// database that lacks it (that statement's failure is ignored); any other
// failure, a column of the wrong type included, fails the whole listing.
// An unknown batch gives an empty list.
Result<std::vector<TaskItem>> list_batch_tasks(Database& db, std::string_view batch_id);

// One batch with the count of its task rows; "Query returned no rows" when
// there is no such batch.
Result<BatchItem> get_batch_item(Database& db, std::string_view batch_id);

// Sets status, message and updated_at of a task, and its audio path when one
// is given (without one, the stored path is left as it is; nothing ever
// writes NULL there). An id that matches no row is a success.
Status update_task_status(Database& db, std::int64_t task_id, std::string_view status,
                          const std::optional<std::string>& audio_path, std::string_view message,
                          std::int64_t updated_at = now_unix_seconds());

// Stores the queued-synthesis id of a task, or NULL when none is given.
// An id that matches no row is a success.
Status set_task_async_id(Database& db, std::int64_t task_id, const std::optional<std::string>& async_task_id,
                         std::int64_t updated_at = now_unix_seconds());

// The id of the newest batch by created_at (ties: any of them), none when
// there is no batch.
Result<std::optional<std::string>> latest_batch_id(Database& db);

}  // namespace tavro
