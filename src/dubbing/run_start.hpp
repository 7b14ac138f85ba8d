#pragma once
// How both synthesis runs begin. The client and FFmpeg are found first, so a
// run that could not finish never marks its batch; then the batch is marked
// processing and its tasks are listed.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/poison_mutex.hpp"
#include "core/records.hpp"
#include "dubbing/run_context.hpp"
#include "dubbing/task_move.hpp"

namespace tavro {

struct RunStart {
    SharedHttpClient client;  // gives up a request in flight once the run is force-stopped
    std::filesystem::path ffmpeg;
};

// "创建 HTTP 客户端失败" (the client's text as cause), or kNoFfmpegText.
Result<RunStart> start_run(const RunParams& params, const RunSeams& seams);

// Locks the database for one step of a run and runs `step` on it.
template <class Step>
Status with_run_db(const SharedDb& db, Step&& step) {
    auto conn = db->lock();
    if (!conn) return fail(kDbLockFailedText);
    return step(**conn);
}

// Marks the batch processing and lists its tasks in seq order; none when the
// batch id is not well formed (only such ids become folder names).
Result<std::vector<TaskItem>> load_run_tasks(const RunParams& params);

// What both runs hold from their start on.
class RunBasis {
public:
    RunBasis(const RunParams& params, const RunSeams& seams, const HttpClient& client, std::filesystem::path ffmpeg,
             std::vector<TaskItem> tasks);

protected:
    std::uint64_t total() const { return tasks_.size(); }
    // Looks at the disk before the run's first step (settle_task), silently
    // and as far as the rows can be written.
    void settle_before_run();

    const RunParams& p_;
    const RunSeams& seams_;
    TaskSink sink_;
    // The run's one thread makes every request, so one easy handle keeps
    // its connection to the service open from one request to the next.
    HttpSession http_;
    std::filesystem::path ffmpeg_;
    std::vector<TaskItem> tasks_;  // in seq order
};

// Starts a run and runs it: `Run` (a RunBasis) is made from the parameters,
// the seams, the client, FFmpeg and the listed tasks, and its run() is the
// rest.
template <class Run>
Status start_and_run(const RunParams& params, const RunSeams& seams) {
    auto start = start_run(params, seams);
    if (!start) return std::unexpected(std::move(start.error()));
    auto tasks = load_run_tasks(params);
    if (!tasks) return std::unexpected(std::move(tasks.error()));
    Run run(params, seams, *start->client, std::move(start->ffmpeg), std::move(*tasks));
    return run.run();
}

}  // namespace tavro
