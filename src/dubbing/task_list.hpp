#pragma once
// Questions a queued run asks of its working list (or of the part of it
// that is still open).

#include <cstdint>
#include <span>
#include <vector>

#include "core/records.hpp"

namespace tavro {

// A non-blank service task id and status "processing", "pending" or "queued".
bool is_task_in_flight(const TaskItem& task);
bool any_task_in_flight(std::span<const TaskItem> tasks);
// No non-blank service task id, status not "done".
bool is_task_to_submit(const TaskItem& task);
bool any_task_to_submit(std::span<const TaskItem> tasks);
std::size_t count_tasks_in_flight(std::span<const TaskItem> tasks);
std::size_t count_done_tasks(std::span<const TaskItem> tasks);
std::size_t count_failed_tasks(std::span<const TaskItem> tasks);
// Done tasks / max(total, 1) * 100; failed tasks do not count.
double done_percent(std::span<const TaskItem> tasks);

// A non-blank service task id.
bool has_async_task_id(const TaskItem& task);

}  // namespace tavro
