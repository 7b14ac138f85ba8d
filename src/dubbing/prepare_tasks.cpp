/*
 * Turns a dubbing text into a stored batch of pending sentence tasks and reports each step to the
 * page. check_prepare_args settles every argument into a PrepareJob. prepare_tasks_job then holds
 * the database lock while it inserts the batch row and one task row per sentence. It sends a
 * "start" event, one "task" event per row and a "done" event, and pauses between tasks. Every row
 * of one job carries the same created_at. prepare_tasks runs the two in order with the default
 * hooks.
 */
#include "dubbing/prepare_tasks.hpp"

#include <fmt/format.h>

#include <cmath>
#include <thread>

#include "core/poison_mutex.hpp"
#include "core/records_json.hpp"
#include "core/text.hpp"
#include "dubbing/batch_id.hpp"
#include "dubbing/batch_store.hpp"
#include "dubbing/sentence_split.hpp"

namespace tavro {

namespace {

// The batch starts with no merged path and status 'pending'. ?5 is the job's single creation time.
constexpr const char* kInsertBatchSql =
    "INSERT INTO batches (id, source_name, voice_id, speed, merged_path, status, created_at)\n"
    "             VALUES (?1, ?2, ?3, ?4, NULL, 'pending', ?5)";
// ?6 fills both created_at and updated_at, so a new task's two stamps are equal.
constexpr const char* kInsertTaskSql =
    "INSERT INTO tasks (batch_id, seq, text, voice_id, speed, status, audio_path, message, created_at, updated_at)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, 'pending', NULL, '待生成', ?6, ?6)";

// Up to this many sentences every task is followed by a pause.
constexpr std::size_t kPaceEveryTaskLimit = 30;
// With 30 sentences the pacing adds 30 × 12 = 360 ms. With 31 it pauses only after tasks 3, 6, …,
// 30, which is 10 × 8 = 80 ms.
constexpr std::chrono::milliseconds kShortBatchPause{12};
constexpr std::chrono::milliseconds kLongBatchPause{8};  // after every third task

// Every event carries the job's identity, plus `current` out of the total sentence count. Callers
// pass a task only for the "task" phase.
void send_progress(const AppHandle& app, const PrepareJob& job, std::string_view phase, std::uint64_t current,
                   std::optional<TaskItem> task, std::string message) {
    PrepareProgressEvent event;
    event.phase = std::string(phase);
    event.batch_id = job.batch_id;
    event.source_name = job.source_name;
    event.voice_id = job.voice_id;
    event.speed = job.speed;
    event.current = current;
    event.total = job.sentences.size();
    event.task = std::move(task);
    event.message = std::move(message);
    app.events->send(PageEvent::prepare_progress, to_json(event));
}

// The statement is prepared again for each sentence. The returned id is the connection's last
// inserted rowid, so the caller's lock must keep any other insert from landing between run() and
// that read.
Result<std::int64_t> insert_task(Database& db, const PrepareJob& job, std::int64_t seq, const std::string& text,
                                 std::int64_t created_at) {
    auto statement = db.prepare(kInsertTaskSql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto done = statement->bind(1, std::string_view(job.batch_id)).bind(2, seq).bind(3, std::string_view(text)).bind(4, std::string_view(job.voice_id))
                    .bind(5, job.speed).bind(6, created_at).run();
    if (!done) return std::unexpected(std::move(done.error()));
    return db.last_insert_rowid();
}

}  // namespace

// The checks stop at the first failure. A batch id is only drawn once every check has passed.
std::expected<PrepareJob, std::string> check_prepare_args(const PrepareTasksArgs& args) {
    PrepareJob job;
    job.voice_id = std::string(trim(args.voice_id));
    if (job.voice_id.empty()) return std::unexpected(std::string("请选择音色"));
    // NaN compares false both ways; it is refused as well
    if (!(args.speed >= kMinSpeed && args.speed <= kMaxSpeed))
        return std::unexpected(std::string("语速需在 0.7 ~ 1.5 之间"));
    job.speed = args.speed;
    job.sentences = split_sentences(args.text);
    if (job.sentences.empty()) return std::unexpected(std::string("文本为空"));
    job.batch_id = new_batch_id();
    // A missing source name and a whitespace-only one both fall back to kManualSourceName.
    const std::string_view source = args.source_name ? trim(*args.source_name) : std::string_view();
    job.source_name = source.empty() ? std::string(kManualSourceName) : std::string(source);
    return job;
}

std::expected<BatchWithTasks, std::string> prepare_tasks_job(const PrepareJob& job, const AppHandle& app,
                                                             const PrepareHooks& hooks) {
    // The clock is read once, so the batch and all its tasks share one timestamp.
    const std::int64_t created_at = hooks.now ? hooks.now() : now_unix_seconds();
    auto sleep = [&](std::chrono::milliseconds pause) {
        if (hooks.sleep) hooks.sleep(pause);
        else std::this_thread::sleep_for(pause);
    };

    // held through every pause: a run started meanwhile waits for the whole batch
    auto db = app.state->db->lock();
    // A failed lock means the mutex was poisoned. Nothing has been written at that point.
    if (!db) return std::unexpected(std::string(kPoisonedLockText));

    // The batch row goes in before any task, because the task rows point at its id.
    auto batch_insert = (*db)->prepare(kInsertBatchSql);
    if (!batch_insert) return std::unexpected(batch_insert.error().message());
    if (auto done = batch_insert->bind(1, std::string_view(job.batch_id)).bind(2, std::string_view(job.source_name)).bind(3, std::string_view(job.voice_id))
                        .bind(4, job.speed).bind(5, created_at).run();
        !done) {
        return std::unexpected(done.error().message());
    }

    const std::size_t total = job.sentences.size();
    // The start event goes out before any task insert, with current = 0.
    send_progress(app, job, "start", 0, std::nullopt, fmt::format("开始拆分，共 {} 句", total));

    BatchWithTasks result;
    result.tasks.reserve(total);
    // k starts at 1 and serves as both seq and progress count. For 3 sentences the seqs are 1, 2,
    // 3, read from indices 0, 1, 2.
    for (std::size_t k = 1; k <= total; ++k) {
        const std::string& sentence = job.sentences[k - 1];
        auto id = insert_task(**db, job, static_cast<std::int64_t>(k), sentence, created_at);
        // An error here comes after the page has already received "task" events for the rows
        // written so far.
        if (!id) return std::unexpected(id.error().message());

        TaskItem task;
        task.id = *id;
        task.batch_id = job.batch_id;
        task.seq = static_cast<std::int64_t>(k);
        task.text = sentence;
        task.voice_id = job.voice_id;
        task.speed = job.speed;
        task.status = TaskStatus::pending;
        task.message = std::string(task_message::kPending);
        // The event gets a copy of the task before the task is moved into the result.
        send_progress(app, job, "task", k, task, fmt::format("已拆分 {}/{}", k, total));
        result.tasks.push_back(std::move(task));

        // The pause also follows the last task, before the batch is read back.
        if (total <= kPaceEveryTaskLimit) sleep(kShortBatchPause);
        else if (k % 3 == 0) sleep(kLongBatchPause);
    }

    // The batch is read back from the database, so the result holds the stored row rather than one
    // built in memory.
    auto batch = get_batch_item(**db, job.batch_id);
    if (!batch) return std::unexpected(error_to_string(std::move(batch.error())));
    send_progress(app, job, "done", total, std::nullopt, fmt::format("已创建 {} 个任务（按句末标点拆分）", total));
    result.batch = std::move(*batch);
    return result;
}

// Runs with default hooks, which means the real clock and real sleeps.
std::expected<BatchWithTasks, std::string> prepare_tasks(const AppHandle& app, PrepareTasksArgs args) {
    auto job = check_prepare_args(args);
    if (!job) return std::unexpected(std::move(job.error()));
    return prepare_tasks_job(*job, app);
}

}  // namespace tavro
