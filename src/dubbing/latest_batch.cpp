#include "dubbing/latest_batch.hpp"

#include <vector>

#include "core/poison_mutex.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "dubbing/async_protocol.hpp"
#include "dubbing/async_task_status.hpp"
#include "dubbing/batch_id.hpp"
#include "dubbing/batch_store.hpp"
#include "dubbing/run_rows.hpp"
#include "dubbing/task_audio.hpp"
#include "dubbing/task_list.hpp"

namespace tavro {

namespace {

using JobResult = std::expected<std::optional<BatchWithTasks>, std::string>;

// What the refresh asks the service about, taken under the lock.
struct InFlightTask {
    std::int64_t id = 0;
    std::int64_t seq = 0;
    std::string status;
    std::string service_id;
};

// Under the lock: drops stale service ids of done tasks, takes over audio
// already on disk, and lists what is still in flight.
std::vector<InFlightTask> settle_local_state(Database& db, const std::filesystem::path& output_dir,
                                             const std::string& batch_id, std::vector<TaskItem>& tasks,
                                             std::int64_t now) {
    std::vector<InFlightTask> in_flight;
    for (TaskItem& task : tasks) {
        if (task.status == task_status::kDone) {
            if (has_async_task_id(task)) {
                task.async_task_id.reset();
                (void)set_task_async_id(db, task.id, std::nullopt, now);
            }
            if (task_audio_ready(task)) continue;
        }
        adopt_existing_task_audio(db, output_dir, batch_id, task, now);
    }
    for (const TaskItem& task : tasks) {
        if (is_task_in_flight(task)) in_flight.push_back({task.id, task.seq, task.status, *task.async_task_id});
    }
    return in_flight;
}

// Asks the service about one task and records the answer; every failure
// leaves the task as it is.
void refresh_one(HttpSession& session, const std::string& base, const AppState& state,
                 const std::string& batch_id, const InFlightTask& task, const RunSeams& seams) {
    auto info = fetch_async_task(session, base, task.service_id);
    if (!info) return;
    const AsyncTaskState mapped = map_async_task_status(*info);
    const auto write = [&](auto&& statement) {
        auto conn = state.db->lock();
        if (conn) (void)statement(**conn);
    };
    if (mapped.status == async_state::kCompleted) {
        const auto path = task_wav_path(state.output_dir, batch_id, task.seq);
        const auto ffmpeg = seams.find_ffmpeg ? seams.find_ffmpeg() : std::nullopt;
        if (!download_async_task_audio(session, base, task.service_id, path, ffmpeg.value_or(std::filesystem::path())))
            return;
        write([&](Database& db) {
            return finish_task_if_async_id(db, task.id, task.service_id, path_display(path), seams.now());
        });
    } else if (mapped.status == async_state::kFailed) {
        write([&](Database& db) {
            return fail_task_if_async_id(db, task.id, task.service_id, mapped.message, seams.now());
        });
    } else if (mapped.status == async_state::kProcessing) {
        write([&](Database& db) {
            return update_task_status_if_async_id(db, task.id, task.service_id, task_status::kProcessing,
                                                  mapped.message, seams.now());
        });
    } else if (task.status != task_status::kQueued) {
        write([&](Database& db) {
            return update_task_status_if_async_id(db, task.id, task.service_id, task_status::kQueued,
                                                  task_message::kQueued, seams.now());
        });
    }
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

    std::vector<InFlightTask> in_flight;
    {
        auto conn = state.db->lock();
        if (!conn) return std::unexpected(std::string(kPoisonedLockText));
        auto tasks = list_batch_tasks(**conn, *batch_id);
        if (!tasks) return std::unexpected(tasks.error().message());
        // Only well-formed ids become folder names.
        if (is_valid_batch_id(*batch_id)) {
            in_flight = settle_local_state(**conn, state.output_dir, *batch_id, *tasks, seams.now());
        }
    }
    HttpSession session(**client);
    for (const InFlightTask& task : in_flight) refresh_one(session, base, state, *batch_id, task, seams);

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
