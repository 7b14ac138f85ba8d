#include "dubbing/direct_run.hpp"

#include <vector>

#include "core/failure_log.hpp"
#include "core/poison_mutex.hpp"
#include "core/speech_service.hpp"
#include "core/text.hpp"
#include "dubbing/batch_id.hpp"
#include "dubbing/batch_store.hpp"
#include "dubbing/merge_audio.hpp"
#include "dubbing/run_rows.hpp"
#include "dubbing/task_audio.hpp"
#include "dubbing/tts_events.hpp"

namespace tavro {

namespace {

// Locks the database for one step of the run and runs `step` on it.
template <class Step>
Status with_db(const SharedDb& db, Step&& step) {
    auto conn = db->lock();
    if (!conn) return fail(kDbLockFailedText);
    return step(**conn);
}

}  // namespace

Status run_batch_direct(const RunParams& params, const RunSeams& seams) {
    auto client = make_http_client(seams.http, params.force_stop_requested);
    if (!client) return fail("创建 HTTP 客户端失败", to_error(client.error()));
    // One thread makes every request: one connection, kept open between them.
    HttpSession session(**client);
    const auto ffmpeg = seams.find_ffmpeg();
    if (!ffmpeg) return fail(std::string(kNoFfmpegText));

    std::vector<TaskItem> tasks;
    auto started = with_db(params.db, [&](Database& db) -> Status {
        if (auto marked = mark_batch_processing(db, params.batch_id); !marked) return marked;
        auto listed = list_batch_tasks(db, params.batch_id);
        if (!listed) return std::unexpected(std::move(listed.error()));
        tasks = std::move(*listed);
        return {};
    });
    if (!started) return started;
    // Only well-formed ids become folder names; no row can carry another.
    if (!is_valid_batch_id(params.batch_id)) tasks.clear();

    const std::uint64_t total = tasks.size();
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    std::uint64_t index = 0;
    bool cancelled = false;
    std::vector<TaskAudio> ready;

    for (const TaskItem& task : tasks) {
        ++index;
        if (params.cancel_requested->load()) {
            cancelled = true;
            break;
        }
        if (task_audio_ready(task)) {
            ready.push_back(TaskAudio{task.seq, *task.audio_path, task.id});
            ++done;
            continue;
        }
        const auto path = task_wav_path(params.output_dir, params.batch_id, task.seq);
        auto marked = with_db(params.db, [&](Database& db) -> Status {
            const auto now = seams.now();
            if (auto s = update_task_status(db, task.id, task_status::kProcessing, std::nullopt,
                                            task_message::kProcessing, now);
                !s)
                return s;
            return set_task_async_id(db, task.id, std::nullopt, now);
        });
        if (!marked) return marked;
        emit_tts_progress(params.app, task.id, task_status::kProcessing, percent_of(done + failed, total), index,
                          total, task_message::kProcessing, std::nullopt, 10.0);

        const Status synthesized =
            synthesize_to_file(session, params.endpoint, task.text, task.voice_id, task.speed, path);
        if (!synthesized && params.force_stop_requested->load()) {
            // Force-stopped while the service was working on it: the request
            // was given up, so the task waits for the next run as it did
            // before this one.
            auto reverted = with_db(params.db, [&](Database& db) {
                return update_task_status(db, task.id, task_status::kPending, std::nullopt, task_message::kPending,
                                          seams.now());
            });
            if (!reverted) return reverted;
            emit_tts_progress(params.app, task.id, task_status::kPending, percent_of(done + failed, total), index,
                              total, task_message::kPending, std::nullopt, std::nullopt);
            cancelled = true;
            break;
        }
        if (!synthesized) {
            const std::string message = synthesized.error().message();
            const std::string chain = synthesized.error().chain();
            log_item_failure({.kind = "配音", .batch = params.batch_id, .position = index, .total = total,
                              .text = task.text, .error = chain});
            auto recorded = with_db(params.db, [&](Database& db) {
                return update_task_status(db, task.id, task_status::kFailed, std::nullopt, message, seams.now());
            });
            if (!recorded) return recorded;
            ++failed;
            emit_tts_progress(params.app, task.id, task_status::kFailed, percent_of(done + failed, total), index,
                              total, message, std::nullopt, std::nullopt);
            continue;
        }
        ready.push_back(TaskAudio{task.seq, path, task.id});
        const std::string audio = path_display(path);
        auto recorded = with_db(params.db, [&](Database& db) -> Status {
            const auto now = seams.now();
            if (auto s = update_task_status(db, task.id, task_status::kDone, audio, task_message::kDone, now); !s)
                return s;
            return set_task_async_id(db, task.id, std::nullopt, now);
        });
        if (!recorded) return recorded;
        ++done;
        emit_tts_progress(params.app, task.id, task_status::kDone, percent_of(done, total), index, total,
                          task_message::kDone, audio, 100.0);
    }

    return merge_batch_audio(params.app, params.db, *ffmpeg, params.output_dir, params.batch_id, total, done, failed,
                             cancelled, std::move(ready));
}

}  // namespace tavro
