/*
 * Opens a run in three steps. start_run finds the HTTP client and FFmpeg without touching the
 * database. load_run_tasks marks the batch processing and lists its tasks under one lock. RunBasis
 * then keeps all of this for the run.
 */
#include "dubbing/run_start.hpp"

#include <string>

#include "dubbing/batch_id.hpp"
#include "dubbing/batch_store.hpp"
#include "dubbing/run_rows.hpp"
#include "dubbing/task_audio.hpp"

namespace tavro {

// Both lookups come before any database write. A run lacking a client or FFmpeg leaves its batch's
// status as it was.
Result<RunStart> start_run(const RunParams& params, const RunSeams& seams) {
    auto client = make_http_client(seams.http, params.force_stop_requested);
    if (!client) return fail("创建 HTTP 客户端失败", to_error(client.error()));
    auto ffmpeg = seams.find_ffmpeg();
    if (!ffmpeg) return fail(std::string(kNoFfmpegText));
    return RunStart{std::move(*client), std::move(*ffmpeg)};
}

RunBasis::RunBasis(const RunParams& params, const RunSeams& seams, const HttpClient& client,
                   std::filesystem::path ffmpeg, std::vector<TaskItem> tasks)
    : p_(params),
      seams_(seams),
      sink_{params.db, params.app, seams.now},
      http_(client),
      ffmpeg_(std::move(ffmpeg)),
      tasks_(std::move(tasks)) {}

void RunBasis::settle_before_run() {
    for (TaskItem& task : tasks_) {
        // settle_task yields a move only when the file on disk disagrees with the row. The move's
        // result is discarded, so a row that cannot be written just keeps its old state.
        if (auto move = settle_task(task, task_wav_path(p_.output_dir, p_.batch_id, task.seq), ffmpeg_)) {
            (void)move_task(sink_, task, *move, {});
        }
    }
}

Result<std::vector<TaskItem>> load_run_tasks(const RunParams& params) {
    std::vector<TaskItem> tasks;
    // Marking and listing happen in one lock hold, so no other step runs between them.
    auto loaded = with_run_db(params.db, [&](Database& db) -> Status {
        if (auto marked = mark_batch_processing(db, params.batch_id); !marked) return marked;
        auto listed = list_batch_tasks(db, params.batch_id);
        if (!listed) return std::unexpected(std::move(listed.error()));
        tasks = std::move(*listed);
        return {};
    });
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // The batch is still marked processing, but the run gets no tasks, so no path is ever built
    // from that id.
    if (!is_valid_batch_id(params.batch_id)) tasks.clear();
    return tasks;
}

}  // namespace tavro
