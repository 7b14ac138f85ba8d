/*
 * Classifies a batch's tasks by status and async task id. The predicates separate tasks already
 * submitted to the asynchronous service from tasks still to submit, and the counters and
 * percentage are built on them.
 */
#include "dubbing/task_list.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "dubbing/tts_events.hpp"

namespace tavro {

// An id made only of whitespace counts as no id.
bool has_async_task_id(const TaskItem& task) { return task.async_task_id && !trim(*task.async_task_id).empty(); }

// In flight means submitted (it has an id) and still pending, queued or processing. A done or
// failed task with an id does not count.
bool is_task_in_flight(const TaskItem& task) {
    return has_async_task_id(task) && (task.status == TaskStatus::processing ||
                                       task.status == TaskStatus::pending || task.status == TaskStatus::queued);
}

bool any_task_in_flight(std::span<const TaskItem> tasks) {
    return std::any_of(tasks.begin(), tasks.end(), is_task_in_flight);
}

// Any task that is not done and has no id is still to submit, including failed ones.
bool is_task_to_submit(const TaskItem& task) {
    return task.status != TaskStatus::done && !has_async_task_id(task);
}

bool any_task_to_submit(std::span<const TaskItem> tasks) {
    return std::any_of(tasks.begin(), tasks.end(), is_task_to_submit);
}

std::size_t count_tasks_in_flight(std::span<const TaskItem> tasks) {
    return static_cast<std::size_t>(std::count_if(tasks.begin(), tasks.end(), is_task_in_flight));
}

std::size_t count_done_tasks(std::span<const TaskItem> tasks) {
    return static_cast<std::size_t>(
        std::count_if(tasks.begin(), tasks.end(), [](const TaskItem& t) { return t.status == TaskStatus::done; }));
}

std::size_t count_failed_tasks(std::span<const TaskItem> tasks) {
    return static_cast<std::size_t>(std::count_if(
        tasks.begin(), tasks.end(), [](const TaskItem& t) { return t.status == TaskStatus::failed; }));
}

// The share of tasks whose status is done, out of all tasks given.
double done_percent(std::span<const TaskItem> tasks) { return percent_of(count_done_tasks(tasks), tasks.size()); }

}  // namespace tavro
