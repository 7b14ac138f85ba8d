#pragma once
// Questions a queued run asks of its working list (or of the part of it
// that is still open), and taking over audio that is already on disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/database.hpp"
#include "core/records.hpp"

namespace tavro {

// A non-blank service task id and status "processing", "pending" or "queued".
bool is_task_in_flight(const TaskItem& task);
bool any_task_in_flight(std::span<const TaskItem> tasks);
// Not ready, no non-blank service task id, status not "done".
bool is_task_to_submit(const TaskItem& task);
bool any_task_to_submit(std::span<const TaskItem> tasks);
std::size_t count_tasks_in_flight(std::span<const TaskItem> tasks);
std::size_t count_done_tasks(std::span<const TaskItem> tasks);
std::size_t count_failed_tasks(std::span<const TaskItem> tasks);
// Done tasks / max(total, 1) * 100; failed tasks do not count.
double done_percent(std::span<const TaskItem> tasks);

// A non-blank service task id.
bool has_async_task_id(const TaskItem& task);

// The task's WAV path as rows store it, when a complete WAV (at least 44
// bytes) is there.
std::optional<std::string> existing_task_audio(const std::filesystem::path& output_dir, std::string_view batch_id,
                                               std::int64_t seq);

// When existing_task_audio finds the task's audio: the task becomes done
// with that path and no service id, in the record and in its row (write
// failures ignored), and the answer is true.
bool adopt_existing_task_audio(Database& db, const std::filesystem::path& output_dir, std::string_view batch_id,
                               TaskItem& task, std::int64_t now);

}  // namespace tavro
