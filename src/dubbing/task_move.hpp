#pragma once
// How a task's state changes. Every change of a task's status in the dubbing
// code is a move_task call, which sets the task's record, then writes its
// row, then (when announced) sends its "tts-progress". The moves:
//
//   from                       to          step                                    service id  audio path
//   (no row)                   pending     prepare_tasks inserts the task          -           -
//   pending|failed|processing  processing  direct run: request sent                dropped     -
//   processing                 done        direct run: answer written              dropped     the task file
//   processing                 failed      direct run: request failed              -           -
//   processing                 pending     direct run: force stop gave it up       -           -
//   pending|failed|processing  queued      queued run: submitted                   stored      -
//   queued|processing          processing  queued run, restore: service working    kept        -
//   processing|pending         queued      queued run, restore: service queued     kept        -
//   queued|processing          done        queued run, restore: audio downloaded   dropped     the task file
//   queued|processing|pending  failed      queued run, restore: service failed,    dropped     -
//                                          submission or download failed
//   any but done               done        settle: finished audio at its path      dropped     the task file
//   done                       done        settle: a stale service id              dropped     -
//   done                       pending     settle: its audio is not finished       dropped     -
//   failed                     failed      settle: a stale service id              dropped     -
//   cancelled|pending          queued      settle: the service still has it        kept        -
//   done                       pending     run's end: audio gone, made again now   dropped     -
//   done                       failed      run's end: audio gone or unreadable     dropped     -
//
// "settle" is the look at the disk before a run (both modes) and in the
// start-up restore (settle_task, below), so they agree. A failed task stays
// failed there, its message shown until a run takes it up again. Audio is
// finished only as task_audio_finished says (task_audio.hpp); a file that is
// not is set aside (keep_as_backup) before its task leaves "done", so nothing
// adopts it again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/records.hpp"
#include "dubbing/batch_store.hpp"

namespace tavro {

// Where moves go: the task rows, the page (none for the restore, which sends
// no events) and the clock of updated_at.
struct TaskSink {
    SharedDb db;
    std::optional<AppHandle> app;
    std::function<std::int64_t()> now;
};

// One move of a task: its new status and message, and what goes with them.
struct TaskMove {
    TaskStatus status = TaskStatus::pending;
    std::string message;
    std::optional<double> progress = std::nullopt;  // the event's task progress
    ServiceId service_id = ServiceId::keep;
    std::optional<std::string> new_service_id = std::nullopt;  // with ServiceId::store
    std::optional<std::string> audio = std::nullopt;           // the finished file (done)
    // false: a row that cannot be written keeps its old state and the caller
    // goes on.
    bool row_required = true;
    // false: no event. Settling before a run happens before the run's first
    // event, and the page learns of it from that run's events.
    bool announce = true;
    // The restore writes an answer only while the row still carries the
    // service id it asked about (a run may have moved the task on).
    std::optional<std::string> only_if_service_id = std::nullopt;
};

// Where the event places the task: the run's overall percentage, the task's
// 1-based position and the number of tasks.
struct TaskPlace {
    double overall = 0;
    std::uint64_t position = 0;
    std::uint64_t total = 0;
};

// The record, the row (one statement), then the event (when announced).
// Fails only when a required row cannot be written: kDbLockFailedText or the
// database's text, and no event is sent then.
Status move_task(const TaskSink& sink, TaskItem& task, const TaskMove& to, const TaskPlace& place);

// What settling does with a task, given the disk: nothing, or one move of
// the table above (never announced, row not required). A file at the task's
// path (or its done audio path) that is not finished is set aside first.
std::optional<TaskMove> settle_task(const TaskItem& task, const std::filesystem::path& task_file,
                                    const std::optional<std::filesystem::path>& ffmpeg);

// What a run's end does with a task it counted done: nothing when its
// audio is finished; otherwise (the file set aside when there is one) back
// to pending when `again` and its file is gone (the run makes it again now),
// else failed with a message naming the file. Announced, row required.
std::optional<TaskMove> end_of_run_move(const TaskItem& task, const std::optional<std::filesystem::path>& ffmpeg,
                                        bool again);

inline constexpr std::string_view kAudioGoneAgainText = "任务音频已丢失，重新生成";

}  // namespace tavro
