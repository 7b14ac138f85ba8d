#pragma once
// How a synthesis run changes a task: the direct and the queued run both make
// every change of a task's state through move_task, which sets the task's
// record, then writes its row, then sends its "tts-progress".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/records.hpp"
#include "dubbing/run_context.hpp"

namespace tavro {

// What a move does to the task's service task id.
enum class ServiceId { keep, store, drop };

// One move of a task: its new status and message, and what goes with them.
struct TaskMove {
    std::string_view status;
    std::string message;
    std::optional<double> progress = std::nullopt;  // the event's task progress
    ServiceId service_id = ServiceId::keep;
    std::optional<std::string> new_service_id = std::nullopt;  // with ServiceId::store
    std::optional<std::string> audio = std::nullopt;           // the finished file (done)
    // false: a row that cannot be written keeps its old state and the run goes on.
    bool row_required = true;
    // false: no event. Resuming settles what the last run left before the
    // run's first event, and the page learns of it from that run's events.
    bool announce = true;
};

// Where the event places the task: the run's overall percentage, the task's
// 1-based position and the number of tasks.
struct TaskPlace {
    double overall = 0;
    std::uint64_t position = 0;
    std::uint64_t total = 0;
};

// The record, the row, then the event (when announced). A stored service id
// reaches the row before the status that needs it, and a dropped one leaves
// after the status that no longer does, so a run stopped in between resumes
// by polling, never by submitting the text a second time. Fails only when a
// required row cannot be written: kDbLockFailedText or the database's text,
// and no event is sent then.
Status move_task(const RunParams& params, const RunSeams& seams, TaskItem& task, const TaskMove& to,
                 const TaskPlace& place);

}  // namespace tavro
