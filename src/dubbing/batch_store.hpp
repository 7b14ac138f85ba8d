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

// Status words of batch rows (a task's status is a TaskStatus).
namespace batch_status {
inline constexpr std::string_view kPending = "pending";        // created, not run
inline constexpr std::string_view kProcessing = "processing";  // a run is going
inline constexpr std::string_view kDone = "done";              // every task done
inline constexpr std::string_view kFailed = "failed";          // a task or the merge failed
inline constexpr std::string_view kCancelled = "cancelled";    // paused, stopped, or tasks left unfinished
}  // namespace batch_status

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

// What a task row write does to the row's service task id.
enum class ServiceId { keep, store, drop };

// One write of a task row, made by move_task only (dubbing/task_move.hpp).
struct TaskRowWrite {
    TaskStatus status = TaskStatus::pending;
    std::string_view message;
    // Written when given; without one the stored path stays (nothing ever
    // writes NULL there).
    const std::optional<std::string>& audio_path;
    ServiceId service_id = ServiceId::keep;
    const std::optional<std::string>& new_service_id;  // with ServiceId::store
    // When given, the row is written only while it still carries this
    // service task id (the restore's answers, which a run may have overtaken).
    const std::optional<std::string>& only_if_service_id;
    std::int64_t updated_at = 0;
};

// Status, message, audio path, service task id and updated_at in one
// statement, so no reader ever sees a status without the id it needs. An id
// that matches no row (or a row whose service id moved on) is a success.
Status write_task_row(Database& db, std::int64_t task_id, const TaskRowWrite& row);

// The id of the batch inserted last, none when there is no batch. Insertion
// order (the rowid), not created_at: two batches prepared in the same second,
// or after the clock was set back, would otherwise bring back the older one.
Result<std::optional<std::string>> latest_batch_id(Database& db);

}  // namespace tavro
