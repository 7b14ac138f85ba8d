#include "dubbing/task_list.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "dubbing/batch_store.hpp"
#include "dubbing/task_audio.hpp"
#include "dubbing/tts_events.hpp"

namespace tavro {

bool has_async_task_id(const TaskItem& task) { return task.async_task_id && !trim(*task.async_task_id).empty(); }

bool is_task_in_flight(const TaskItem& task) {
    return has_async_task_id(task) && (task.status == task_status::kProcessing ||
                                       task.status == task_status::kPending || task.status == task_status::kQueued);
}

bool any_task_in_flight(std::span<const TaskItem> tasks) {
    return std::any_of(tasks.begin(), tasks.end(), is_task_in_flight);
}

bool is_task_to_submit(const TaskItem& task) {
    // The status test comes first: a task that is not done is never ready,
    // and the readiness test asks the file system.
    return task.status != task_status::kDone && !has_async_task_id(task) && !task_audio_ready(task);
}

bool any_task_to_submit(std::span<const TaskItem> tasks) {
    return std::any_of(tasks.begin(), tasks.end(), is_task_to_submit);
}

std::size_t count_tasks_in_flight(std::span<const TaskItem> tasks) {
    return static_cast<std::size_t>(std::count_if(tasks.begin(), tasks.end(), is_task_in_flight));
}

std::size_t count_done_tasks(std::span<const TaskItem> tasks) {
    return static_cast<std::size_t>(
        std::count_if(tasks.begin(), tasks.end(), [](const TaskItem& t) { return t.status == task_status::kDone; }));
}

std::size_t count_failed_tasks(std::span<const TaskItem> tasks) {
    return static_cast<std::size_t>(std::count_if(
        tasks.begin(), tasks.end(), [](const TaskItem& t) { return t.status == task_status::kFailed; }));
}

double done_percent(std::span<const TaskItem> tasks) { return percent_of(count_done_tasks(tasks), tasks.size()); }

std::optional<std::string> existing_task_audio(const std::filesystem::path& output_dir, std::string_view batch_id,
                                               std::int64_t seq) {
    const auto path = task_wav_path(output_dir, batch_id, seq);
    if (!is_complete_wav_file(path)) return std::nullopt;
    return path_display(path);
}

bool adopt_existing_task_audio(Database& db, const std::filesystem::path& output_dir, std::string_view batch_id,
                               TaskItem& task, std::int64_t now) {
    const auto found = existing_task_audio(output_dir, batch_id, task.seq);
    if (!found) return false;
    const std::string& audio = *found;
    task.status = std::string(task_status::kDone);
    task.message = std::string(task_message::kDone);
    task.audio_path = audio;
    task.async_task_id.reset();
    (void)update_task_status(db, task.id, task_status::kDone, audio, task_message::kDone, now);
    (void)set_task_async_id(db, task.id, std::nullopt, now);
    return true;
}

}  // namespace tavro
