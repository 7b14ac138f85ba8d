#include "dubbing/latest_batch.hpp"

#include <vector>

#include "core/poison_mutex.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "dubbing/async_protocol.hpp"
#include "dubbing/async_task_status.hpp"
#include "dubbing/batch_id.hpp"
#include "dubbing/batch_store.hpp"
#include "dubbing/task_audio.hpp"
#include "dubbing/task_list.hpp"
#include "dubbing/task_move.hpp"

namespace tavro {

namespace {

using JobResult = std::expected<std::optional<BatchWithTasks>, std::string>;

// The restore's moves: never announced (the page reads the answer), and an
// unwritable row leaves the task as stored.
TaskMove quietly(TaskMove move) {
    move.row_required = false;
    move.announce = false;
    return move;
}

// Looks at the disk for every task (settle_task), as a run does before it
// starts.
void settle_local_state(const TaskSink& sink, const std::filesystem::path& output_dir, const std::string& batch_id,
                        std::vector<TaskItem>& tasks, const std::optional<std::filesystem::path>& ffmpeg) {
    for (TaskItem& task : tasks) {
        if (auto move = settle_task(task, task_wav_path(output_dir, batch_id, task.seq), ffmpeg)) {
            (void)move_task(sink, task, *move, {});
        }
    }
}

// Asks the service about one task in flight and records the answer, only
// while the row still carries the service id asked about; every failure
// leaves the task as it is.
void refresh_one(HttpSession& session, const std::string& base, const TaskSink& sink,
                 const std::filesystem::path& output_dir, const std::string& batch_id,
                 const std::optional<std::filesystem::path>& ffmpeg, TaskItem& task) {
    const std::string service_id = *task.async_task_id;
    auto info = fetch_async_task(session, base, service_id);
    if (!info) return;
    const AsyncTaskState mapped = map_async_task_status(*info);
    TaskMove move;
    if (mapped.status == async_state::kCompleted) {
        const auto path = task_wav_path(output_dir, batch_id, task.seq);
        if (!download_async_task_audio(session, base, service_id, path, ffmpeg.value_or(std::filesystem::path())))
            return;
        move = {.status = TaskStatus::done,
                .message = std::string(task_message::kDone),
                .service_id = ServiceId::drop,
                .audio = path_display(path)};
    } else if (mapped.status == async_state::kFailed) {
        move = {.status = TaskStatus::failed, .message = mapped.message, .service_id = ServiceId::drop};
    } else if (mapped.status == async_state::kProcessing) {
        move = {.status = TaskStatus::processing, .message = mapped.message};
    } else if (task.status != TaskStatus::queued) {
        move = {.status = TaskStatus::queued, .message = std::string(task_message::kQueued)};
    } else {
        return;
    }
    move.only_if_service_id = service_id;
    (void)move_task(sink, task, quietly(std::move(move)), {});
}

}  // namespace

JobResult list_latest_batch_job(const AppState& state, const std::string& endpoint, const RunSeams& seams) {
    std::optional<std::string> batch_id;
    {
        auto conn = state.db->lock();
        if (!conn) return std::unexpected(std::string(kPoisonedLockText));
        auto latest = latest_batch_id(**conn);
        if (latest) batch_id = std::move(*latest);
    }
    if (!batch_id) return std::optional<BatchWithTasks>();

    auto client = make_http_client(seams.http);
    if (!client) return std::unexpected(std::string("创建 HTTP 客户端失败"));
    const std::string base = normalize_service_base(endpoint);

    // A run of the batch owns its tasks: the restore then answers the rows
    // as they are. Otherwise the claim keeps a run from starting, and a
    // clearing from removing the batch, while the restore writes its files
    // and rows. Only well-formed ids become folder names.
    auto claim = state.running_batches->try_claim(*batch_id);
    if (claim && is_valid_batch_id(*batch_id)) {
        std::vector<TaskItem> tasks;
        {
            auto conn = state.db->lock();
            if (!conn) return std::unexpected(std::string(kPoisonedLockText));
            auto listed = list_batch_tasks(**conn, *batch_id);
            if (!listed) return std::unexpected(listed.error().message());
            tasks = std::move(*listed);
        }
        const TaskSink sink{state.db, std::nullopt, seams.now};
        const auto ffmpeg = seams.find_ffmpeg ? seams.find_ffmpeg() : std::nullopt;
        settle_local_state(sink, state.output_dir, *batch_id, tasks, ffmpeg);
        HttpSession session(**client);
        for (TaskItem& task : tasks) {
            if (is_task_in_flight(task)) refresh_one(session, base, sink, state.output_dir, *batch_id, ffmpeg, task);
        }
    }
    claim.reset();

    auto conn = state.db->lock();
    if (!conn) return std::unexpected(std::string(kPoisonedLockText));
    auto batch = get_batch_item(**conn, *batch_id);
    if (!batch) return std::unexpected(error_to_string(std::move(batch.error())));
    auto tasks = list_batch_tasks(**conn, *batch_id);
    if (!tasks) return std::unexpected(error_to_string(std::move(tasks.error())));
    return std::optional<BatchWithTasks>(BatchWithTasks{std::move(*batch), std::move(*tasks)});
}

std::string latest_batch_endpoint(const AppHandle& app, ListLatestBatchArgs args) {
    return endpoint_or_default(std::move(args.endpoint), app.default_endpoint(service_route::tts));
}

JobResult list_latest_batch_with(const AppHandle& app, std::optional<std::string> endpoint, const RunSeams& seams) {
    return list_latest_batch_job(*app.state, latest_batch_endpoint(app, {std::move(endpoint)}), seams);
}

}  // namespace tavro
