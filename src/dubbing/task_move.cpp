/*
 * Carries out and chooses the state changes of dubbing tasks. move_task is where a change happens:
 * it edits the in-memory TaskItem, writes the matching row through the sink's database and, when
 * the move asks for it, sends a tts-progress event. settle_task and end_of_run_move only decide
 * what should happen. They inspect the task's audio on disk with check_task_audio and return a
 * TaskMove, or nothing, for the caller to hand to move_task; an unusable file is moved aside with
 * keep_as_backup first.
 */
#include "dubbing/task_move.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/file_read.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "dubbing/run_start.hpp"
#include "dubbing/task_audio.hpp"
#include "dubbing/task_list.hpp"
#include "dubbing/tts_events.hpp"

namespace tavro {

namespace fs = std::filesystem;

// The record is changed before the row is written, so when a required write fails the caller gets
// the error while the in-memory task already shows the new state.
Status move_task(const TaskSink& sink, TaskItem& task, const TaskMove& to, const TaskPlace& place) {
    task.status = to.status;
    task.message = to.message;
    if (to.audio) task.audio_path = to.audio;
    if (to.service_id == ServiceId::store) task.async_task_id = to.new_service_id;
    if (to.service_id == ServiceId::drop) task.async_task_id.reset();
    const auto write_row = [&](Database& db) -> Status {
        return write_task_row(db, task.id,
                              {.status = to.status,
                               .message = to.message,
                               .audio_path = to.audio,
                               .service_id = to.service_id,
                               .new_service_id = to.new_service_id,
                               .only_if_service_id = to.only_if_service_id,
                               .updated_at = sink.now()});
    };
    // A required row goes through with_run_db, and its failure returns early, so no event is sent;
    // an optional row is written only if the lock is obtained, and its result is ignored.
    if (to.row_required) {
        if (auto stored = with_run_db(sink.db, write_row); !stored) return stored;
    } else if (auto conn = sink.db->lock()) {
        (void)write_row(**conn);
    }
    if (to.announce && sink.app) {
        emit_tts_progress(*sink.app, task.id, to.status, place.overall, place.position, place.total, to.message,
                          to.audio, to.progress);
    }
    return {};
}

namespace {

// Sets aside what sits at a task's path and is not finished audio, so that
// nothing adopts it again, and says so in the log.
void set_aside(const fs::path& file, const std::string& problem) {
    // The file is moved before logging, so a missing logger only skips the warning; the warning
    // names the new place, or the old path and the error when the move failed.
    auto kept = keep_as_backup(file);
    auto logger = spdlog::get(kLoggerName);
    if (!logger) return;
    if (kept) {
        logger->warn(fmt::format("任务音频无法使用（{}），已移到 {}", problem, path_display(*kept)));
    } else {
        logger->warn(fmt::format("任务音频无法使用（{}），也无法移开 {}：{}", problem, path_display(file),
                                 kept.error().message()));
    }
}

TaskMove adopt(const fs::path& file) {
    return {.status = TaskStatus::done,
            .message = std::string(task_message::kDone),
            .service_id = ServiceId::drop,
            .audio = path_display(file)};
}

// Checks the task's recorded done audio first and then the file at task_file, so a finished task
// file can still be adopted after the recorded audio proved unusable.
std::optional<TaskMove> settle_move(const TaskItem& task, const fs::path& task_file,
                                    const std::optional<fs::path>& ffmpeg) {
    const bool stale_id = has_async_task_id(task);
    if (task.status == TaskStatus::done) {
        if (task.audio_path) {
            const fs::path own(*task.audio_path);
            const TaskAudioCheck check = check_task_audio(own, ffmpeg);
            // An unknown result counts like finished, so audio the check cannot judge keeps the
            // task done.
            if (check.state == TaskAudioState::finished || check.state == TaskAudioState::unknown) {
                if (!stale_id) return std::nullopt;
                return TaskMove{.status = TaskStatus::done, .message = task.message, .service_id = ServiceId::drop};
            }
            if (check.state == TaskAudioState::broken) set_aside(own, check.problem);
            // When the recorded audio is the task file itself, it has just been judged unusable,
            // so the task goes back to pending without a second check; a different path falls
            // through, and the task file may still be adopted.
            if (own == task_file) {
                return TaskMove{.status = TaskStatus::pending,
                                .message = std::string(task_message::kPending),
                                .service_id = ServiceId::drop};
            }
        }
    }
    const TaskAudioCheck check = check_task_audio(task_file, ffmpeg);
    if (check.state == TaskAudioState::finished) return adopt(task_file);
    if (task.status == TaskStatus::done) {
        // A done task reaches here with no audio path or with unusable audio elsewhere; only a
        // broken file is set aside, because a missing one has nothing to move.
        if (check.state == TaskAudioState::broken) set_aside(task_file, check.problem);
        return TaskMove{.status = TaskStatus::pending,
                        .message = std::string(task_message::kPending),
                        .service_id = ServiceId::drop};
    }
    if (task.status == TaskStatus::failed && stale_id) {
        return TaskMove{.status = TaskStatus::failed, .message = task.message, .service_id = ServiceId::drop};
    }
    // No service_id is given, so ServiceId::keep applies and the stored id stays for the restore
    // to ask the service about.
    if ((task.status == TaskStatus::cancelled || task.status == TaskStatus::pending) && stale_id) {
        return TaskMove{.status = TaskStatus::queued, .message = std::string(task_message::kQueued)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<TaskMove> settle_task(const TaskItem& task, const fs::path& task_file,
                                    const std::optional<fs::path>& ffmpeg) {
    auto move = settle_move(task, task_file, ffmpeg);
    if (move) {
        move->row_required = false;
        move->announce = false;
    }
    return move;
}

std::optional<TaskMove> end_of_run_move(const TaskItem& task, const std::optional<fs::path>& ffmpeg, bool again) {
    if (!task.audio_path) return std::nullopt;
    const fs::path file(*task.audio_path);
    const TaskAudioCheck check = check_task_audio(file, ffmpeg);
    if (check.state == TaskAudioState::finished || check.state == TaskAudioState::unknown) return std::nullopt;
    if (check.state == TaskAudioState::missing) {
        if (again) {
            return TaskMove{.status = TaskStatus::pending,
                            .message = std::string(kAudioGoneAgainText),
                            .service_id = ServiceId::drop};
        }
        return TaskMove{.status = TaskStatus::failed,
                        .message = fmt::format("任务音频已丢失：{}", path_display(file)),
                        .service_id = ServiceId::drop};
    }
    // Any other state is treated as undecodable: the file is backed up, and the message names the
    // backup, or the original path when the backup failed; the log line adds the check's problem
    // text.
    auto kept = keep_as_backup(file);
    std::string message = kept ? fmt::format("任务音频无法解码，已移到 {}", path_display(*kept))
                               : fmt::format("任务音频无法解码：{}", path_display(file));
    if (auto logger = spdlog::get(kLoggerName)) logger->warn(fmt::format("{}（{}）", message, check.problem));
    return TaskMove{.status = TaskStatus::failed, .message = std::move(message), .service_id = ServiceId::drop};
}

}  // namespace tavro
