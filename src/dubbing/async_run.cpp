#include "dubbing/async_run.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/failure_log.hpp"
#include "core/logging.hpp"
#include "core/poison_mutex.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "dubbing/async_protocol.hpp"
#include "dubbing/async_task_status.hpp"
#include "dubbing/batch_store.hpp"
#include "dubbing/merge_audio.hpp"
#include "dubbing/retry_backoff.hpp"
#include "dubbing/run_rows.hpp"
#include "dubbing/run_start.hpp"
#include "dubbing/task_audio.hpp"
#include "dubbing/task_list.hpp"
#include "dubbing/task_move.hpp"
#include "dubbing/tts_events.hpp"

namespace tavro {

namespace {

class AsyncRun : RunBasis {
public:
    using RunBasis::RunBasis;

    Status run() {
        settle_before_run();
        done_count_ = count_done_tasks(tasks_);
        bool may_redo = true;
        for (;;) {
            auto cancelled = cycles();
            if (!cancelled) return std::unexpected(std::move(cancelled.error()));
            // Audio taken away during the run (its folder deleted) is made
            // again in this run, once; what is still missing after that
            // fails its task.
            if (!*cancelled && may_redo) {
                may_redo = false;
                auto gone = check_done_audio(true);
                if (!gone) return std::unexpected(std::move(gone.error()));
                if (*gone > 0) {
                    log_info(fmt::format("batch={} 有 {} 条任务的音频在运行中丢失，重新生成", p_.batch_id, *gone));
                    continue;
                }
            }
            return finish(*cancelled);
        }
    }

private:
    // How a cycle's submissions ended: every task that could go went, or a
    // cancel or force stop seen meanwhile paused them.
    enum class Submission { open, paused };
    // Whether a poll ended the task's time on the service (done, failed or
    // forgotten by it): then the next cycle comes sooner.
    enum class Poll { running, settled };

    // Submits and polls until nothing is left to do (false) or a pause or
    // force stop ends the run (true).
    Result<bool> cycles() {
        bool paused = false;  // once paused, the run only waits for what is in flight
        for (;;) {
            if (force_stop()) return true;
            // One read of the flag: the pause line and the pause must agree.
            const bool cancel_now = cancel();
            if (!paused && cancel_now) {
                log_info(fmt::format("暂停提交 batch={}：已提交 {} 条继续等待完成", p_.batch_id,
                                     count_tasks_in_flight(open_tasks())));
            }
            paused = paused || cancel_now;
            if (!paused) {
                auto submitted = submission_phase();
                if (!submitted) return std::unexpected(std::move(submitted.error()));
                paused = *submitted == Submission::paused;
            }

            const std::vector<std::size_t> polls = poll_list();
            if (polls.empty()) {
                // A failed submission leaves the phase; wait and try again
                // instead of ending the run with the task unsubmitted.
                if (!paused && any_task_to_submit(open_tasks())) {
                    seams_.sleep(kCycleLongPause);
                    continue;
                }
                return paused;
            }
            bool settled = false;  // a task left the service this cycle
            for (const std::size_t index : polls) {
                if (force_stop()) return true;
                auto polled = poll(index);
                if (!polled) return std::unexpected(std::move(polled.error()));
                settled = settled || *polled == Poll::settled;
            }
            const bool more = paused ? any_task_in_flight(open_tasks())
                                     : any_task_in_flight(open_tasks()) || any_task_to_submit(open_tasks());
            if (!more) return paused;
            seams_.sleep(settled ? kCycleShortPause : kCycleLongPause);
        }
    }

    // Every done task must have its finished audio: one whose file is gone
    // goes back to pending when `again`, else (or when its file is no audio)
    // it fails. Answers how many went back.
    Result<std::size_t> check_done_audio(bool again) {
        std::size_t put_back = 0;
        for (std::size_t index = 0; index < tasks_.size(); ++index) {
            if (tasks_[index].status != TaskStatus::done) continue;
            auto move = end_of_run_move(tasks_[index], ffmpeg_, again);
            if (!move) continue;
            if (move->status == TaskStatus::pending) ++put_back;
            --done_count_;
            first_open_ = std::min(first_open_, index);
            if (auto moved = move_task(tasks_[index], index, std::move(*move)); !moved)
                return std::unexpected(std::move(moved.error()));
        }
        return put_back;
    }

    bool cancel() const { return p_.cancel_requested->load(); }
    bool force_stop() const { return p_.force_stop_requested->load(); }

    static void log_info(const std::string& line) {
        if (auto logger = spdlog::get(kLoggerName)) logger->info(line);
    }

    void emit(const TaskItem& task, std::size_t index, TaskStatus status, std::string_view message,
              std::optional<std::string> audio, std::optional<double> task_progress) {
        emit_tts_progress(p_.app, task.id, status, percent_of(done_count_, total()), index + 1, total(), message,
                          std::move(audio), task_progress);
    }

    // The tasks from the first one that is not done: a done task stays done
    // for the rest of the run, so every question about tasks to submit or in
    // flight is answered from here, and a long batch is not walked again from
    // its start for every task.
    std::span<const TaskItem> open_tasks() {
        while (first_open_ < tasks_.size() && tasks_[first_open_].status == TaskStatus::done) ++first_open_;
        return std::span<const TaskItem>(tasks_).subspan(first_open_);
    }

    // The first candidate in seq order whose wait after failing is over.
    std::optional<std::size_t> next_candidate() {
        const std::span<const TaskItem> open = open_tasks();
        const auto now = seams_.clock();
        for (std::size_t i = 0; i < open.size(); ++i) {
            const std::size_t index = first_open_ + i;
            if (is_task_to_submit(open[i]) && backoff_.due(index, now)) return index;
        }
        return std::nullopt;
    }

    // Every change of a task during the run: the list, its row, then (unless
    // it is not announced) its event. The event counts the done tasks.
    Status move_task(TaskItem& task, std::size_t index, TaskMove to) {
        if (to.status == TaskStatus::done && task.status != TaskStatus::done) ++done_count_;
        return tavro::move_task(sink_, task, to, {percent_of(done_count_, total()), index + 1, total()});
    }

    std::expected<Submission, Error> submission_phase() {
        std::size_t in_flight = count_tasks_in_flight(open_tasks());
        while (in_flight < concurrency_) {
            if (cancel() || force_stop()) return Submission::paused;
            const std::optional<std::size_t> candidate = next_candidate();
            if (!candidate) break;
            const std::size_t index = *candidate;
            TaskItem& task = tasks_[index];
            auto submitted = submit_async_task(http_, p_.endpoint, task);
            // Given up by a force stop: the task was never accepted as far as
            // the run knows, so it stays waiting for submission.
            if (!submitted && force_stop()) return Submission::paused;
            if (!submitted) {
                if (auto failed = fail_task(task, index, submitted.error(), std::nullopt); !failed)
                    return std::unexpected(std::move(failed.error()));
                // Try again after the cycle's pause, not at once in a tight loop.
                break;
            }
            auto queued = move_task(task, index,
                                    {.status = TaskStatus::queued,
                                     .message = std::string(task_message::kQueued),
                                     .progress = 0.0,
                                     .service_id = ServiceId::store,
                                     .new_service_id = std::move(*submitted)});
            if (!queued) return std::unexpected(std::move(queued.error()));
            ++in_flight;
        }
        return Submission::open;
    }

    // Failed, without a service id; the row must be written. The task stays
    // a candidate, but waits longer after each failure in a row, and the log
    // keeps the whole error.
    Status fail_task(TaskItem& task, std::size_t index, const Error& error, std::optional<double> task_progress) {
        backoff_.failed(index, seams_.clock());
        const std::string chain = error.chain();
        log_item_failure({.kind = "配音", .batch = p_.batch_id, .position = index + 1, .total = total(),
                          .text = task.text, .error = chain});
        return move_task(task, index,
                         {.status = TaskStatus::failed,
                          .message = error.message(),
                          .progress = task_progress,
                          .service_id = ServiceId::drop});
    }

    // A settled task, or the run's fault that the failure could not be stored.
    std::expected<Poll, Error> settle(Status moved) {
        if (!moved) return std::unexpected(std::move(moved.error()));
        return Poll::settled;
    }

    std::vector<std::size_t> poll_list() {
        std::vector<std::size_t> polls;
        const std::span<const TaskItem> open = open_tasks();
        for (std::size_t i = 0; i < open.size() && polls.size() < concurrency_; ++i) {
            if (is_task_in_flight(open[i])) polls.push_back(first_open_ + i);
        }
        return polls;
    }

    std::expected<Poll, Error> poll(std::size_t index) {
        TaskItem& task = tasks_[index];
        const std::string service_id = *task.async_task_id;
        auto info = fetch_async_task(http_, base_, service_id);
        // Given up by a force stop: the task keeps its state and service id.
        if (!info && force_stop()) return Poll::running;
        if (!info) {
            // The service has forgotten the task: submit it again rather
            // than poll an id that can never finish.
            if (info.error().task_unknown) return settle(fail_task(task, index, info.error().error, std::nullopt));
            emit(task, index, task.status, fmt::format("查询暂失败：{}", info.error().error.message()), std::nullopt,
                 std::nullopt);
            return Poll::running;
        }
        const AsyncTaskState state = map_async_task_status(*info);
        if (state.status == async_state::kCompleted) {
            const auto path = task_wav_path(p_.output_dir, p_.batch_id, task.seq);
            auto downloaded = download_async_task_audio(http_, base_, service_id, path, ffmpeg_);
            if (!downloaded && force_stop()) return Poll::running;
            if (!downloaded) return settle(fail_task(task, index, downloaded.error(), std::nullopt));
            backoff_.succeeded(index);
            return settle(move_task(task, index,
                                    {.status = TaskStatus::done,
                                     .message = std::string(task_message::kDone),
                                     .progress = 100.0,
                                     .service_id = ServiceId::drop,
                                     .audio = path_display(path)}));
        }
        if (state.status == async_state::kFailed)
            return settle(fail_task(task, index, Error(state.message), state.progress));
        if (state.status == async_state::kProcessing) {
            if (task.status == TaskStatus::processing && task.message == state.message) {
                if (state.progress) {
                    emit(task, index, TaskStatus::processing, state.message, std::nullopt, state.progress);
                }
                return Poll::running;
            }
            (void)move_task(task, index,
                            {.status = TaskStatus::processing,
                             .message = state.message,
                             .progress = state.progress,
                             .row_required = false});
            return Poll::running;
        }
        // queued
        if (task.status == TaskStatus::queued) return Poll::running;
        (void)move_task(task, index,
                        {.status = TaskStatus::queued,
                         .message = std::string(task_message::kQueued),
                         .progress = state.progress.value_or(0.0),
                         .row_required = false});
        return Poll::running;
    }

    Status finish(bool cancelled) {
        if (auto checked = check_done_audio(false); !checked) return std::unexpected(std::move(checked.error()));
        std::vector<TaskAudio> ready;
        for (const TaskItem& task : tasks_) {
            if (task_audio_ready(task)) ready.push_back(TaskAudio{task.seq, *task.audio_path, task.id});
        }
        std::stable_sort(ready.begin(), ready.end(), [](const TaskAudio& a, const TaskAudio& b) { return a.seq < b.seq; });
        ready.erase(std::unique(ready.begin(), ready.end(),
                                [](const TaskAudio& a, const TaskAudio& b) { return a.seq == b.seq; }),
                    ready.end());
        return merge_batch_audio(p_.app, p_.db, ffmpeg_, p_.output_dir,
                                 {.batch_id = p_.batch_id,
                                  .total = total(),
                                  .done = count_done_tasks(tasks_),
                                  .failed = count_failed_tasks(tasks_),
                                  .cancelled = cancelled,
                                  .ready = std::move(ready)});
    }

    std::string base_ = normalize_service_base(p_.endpoint);
    std::uint32_t concurrency_ = clamp_concurrency(p_.concurrency);
    std::size_t first_open_ = 0;  // tasks before it are done
    std::size_t done_count_ = 0;
    RetryBackoff backoff_;
};

}  // namespace

Status run_batch_async(const RunParams& params, const RunSeams& seams) {
    return start_and_run<AsyncRun>(params, seams);
}

}  // namespace tavro
