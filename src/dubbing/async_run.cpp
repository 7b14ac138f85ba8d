#include "dubbing/async_run.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/logging.hpp"
#include "core/poison_mutex.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "dubbing/async_protocol.hpp"
#include "dubbing/async_task_status.hpp"
#include "dubbing/batch_id.hpp"
#include "dubbing/batch_store.hpp"
#include "dubbing/merge_audio.hpp"
#include "dubbing/run_rows.hpp"
#include "dubbing/task_audio.hpp"
#include "dubbing/task_list.hpp"
#include "dubbing/tts_events.hpp"

namespace tavro {

namespace {

class AsyncRun {
public:
    AsyncRun(const RunParams& params, const RunSeams& seams, SharedHttpClient client, std::filesystem::path ffmpeg)
        : p_(params),
          seams_(seams),
          client_(std::move(client)),
          ffmpeg_(std::move(ffmpeg)),
          base_(normalize_service_base(params.endpoint)),
          concurrency_(clamp_concurrency(params.concurrency)) {}

    Status run() {
        if (auto loaded = load_tasks(); !loaded) return loaded;
        if (auto resumed = resume_pass(); !resumed) return resumed;
        bool pause_record = false;
        for (;;) {
            if (force_stop()) return finish(true);
            // One read of the flag: the pause line and the pause must agree.
            const bool cancel_now = cancel();
            bool pausing = pause_record || cancel_now;
            if (!pause_record && cancel_now) {
                log_info(fmt::format("暂停提交 batch={}：已提交 {} 条继续等待完成", p_.batch_id,
                                     count_tasks_in_flight(tasks_)));
            }
            if (auto submitted = submission_phase(pausing); !submitted) return submitted;
            pause_record = pausing;
            changed_ = false;

            const std::vector<std::size_t> polls = poll_list();
            if (polls.empty()) {
                // A failed submission leaves the phase; wait and try again
                // instead of ending the run with the task unsubmitted.
                if (!pausing && any_task_to_submit(tasks_)) {
                    seams_.sleep(kCycleLongPause);
                    continue;
                }
                return finish(pausing);
            }
            for (const std::size_t index : polls) {
                if (force_stop()) return finish(true);
                if (auto polled = poll(index); !polled) return polled;
            }
            const bool more = pausing ? any_task_in_flight(tasks_)
                                      : any_task_in_flight(tasks_) || any_task_to_submit(tasks_);
            if (!more) return finish(pausing);
            seams_.sleep(changed_ ? kCycleShortPause : kCycleLongPause);
        }
    }

private:
    bool cancel() const { return p_.cancel_requested->load(); }
    bool force_stop() const { return p_.force_stop_requested->load(); }
    std::uint64_t total() const { return tasks_.size(); }

    static void log_info(const std::string& line) {
        if (auto logger = spdlog::get(kLoggerName)) logger->info(line);
    }

    template <class Step>
    Status with_db(Step&& step) {
        auto conn = p_.db->lock();
        if (!conn) return fail(kDbLockFailedText);
        return step(**conn);
    }

    // For writes whose failure the run ignores: a poisoned lock skips them.
    template <class Step>
    void try_with_db(Step&& step) {
        auto conn = p_.db->lock();
        if (conn) (void)step(**conn);
    }

    void emit(const TaskItem& task, std::size_t index, std::string_view status, std::string_view message,
              std::optional<std::string> audio, std::optional<double> task_progress) {
        emit_tts_progress(p_.app, task.id, status, done_percent(tasks_), index + 1, total(), message,
                          std::move(audio), task_progress);
    }

    Status load_tasks() {
        return with_db([&](Database& db) -> Status {
            if (auto marked = mark_batch_processing(db, p_.batch_id); !marked) return marked;
            auto listed = list_batch_tasks(db, p_.batch_id);
            if (!listed) return std::unexpected(std::move(listed.error()));
            tasks_ = std::move(*listed);
            // Only well-formed ids become folder names; no row can carry another.
            if (!is_valid_batch_id(p_.batch_id)) tasks_.clear();
            return {};
        });
    }

    Status resume_pass() {
        return with_db([&](Database& db) -> Status {
            const auto now = seams_.now();
            for (TaskItem& task : tasks_) {
                if (adopt_existing_task_audio(db, p_.output_dir, p_.batch_id, task, now)) continue;
                if (task.status == task_status::kDone) {
                    if (has_async_task_id(task)) {
                        task.async_task_id.reset();
                        (void)set_task_async_id(db, task.id, std::nullopt, now);
                    }
                    // Done without complete audio: synthesise it again, or the
                    // batch could never be merged.
                    if (!task_audio_ready(task) || !is_complete_wav_file(*task.audio_path)) {
                        set_pending(db, task, now);
                    }
                } else if (task.status == task_status::kFailed) {
                    task.async_task_id.reset();
                    (void)set_task_async_id(db, task.id, std::nullopt, now);
                    set_pending(db, task, now);
                } else if ((task.status == task_status::kCancelled || task.status == task_status::kPending) &&
                           has_async_task_id(task)) {
                    // Still known to the service: poll it rather than submit it again.
                    task.status = std::string(task_status::kQueued);
                    task.message = std::string(task_message::kQueued);
                    (void)update_task_status(db, task.id, task_status::kQueued, std::nullopt, task_message::kQueued,
                                             now);
                }
            }
            return {};
        });
    }

    static void set_pending(Database& db, TaskItem& task, std::int64_t now) {
        task.status = std::string(task_status::kPending);
        task.message = std::string(task_message::kPending);
        (void)update_task_status(db, task.id, task_status::kPending, std::nullopt, task_message::kPending, now);
    }

    Status submission_phase(bool& pausing) {
        std::size_t in_flight = count_tasks_in_flight(tasks_);
        while (in_flight < concurrency_) {
            if (pausing) break;
            if (cancel() || force_stop()) {
                pausing = true;
                break;
            }
            const auto candidate = std::find_if(tasks_.begin(), tasks_.end(), is_task_to_submit);
            if (candidate == tasks_.end()) break;
            const auto index = static_cast<std::size_t>(candidate - tasks_.begin());
            TaskItem& task = *candidate;
            auto submitted = submit_async_task(*client_, p_.endpoint, task);
            if (submitted) {
                task.async_task_id = *submitted;
                task.status = std::string(task_status::kQueued);
                task.message = std::string(task_message::kQueued);
                auto stored = with_db([&](Database& db) -> Status {
                    const auto now = seams_.now();
                    if (auto s = set_task_async_id(db, task.id, task.async_task_id, now); !s) return s;
                    return update_task_status(db, task.id, task_status::kQueued, std::nullopt, task_message::kQueued,
                                              now);
                });
                if (!stored) return stored;
                emit(task, index, task_status::kQueued, task_message::kQueued, std::nullopt, 0.0);
                ++in_flight;
                continue;
            }
            if (auto recorded = record_failure(task, index, submitted.error().message(), std::nullopt); !recorded)
                return recorded;
            // Try again after the cycle's pause, not at once in a tight loop.
            break;
        }
        return {};
    }

    // Failed, without a service id, in the list and the row, with its event.
    Status record_failure(TaskItem& task, std::size_t index, const std::string& message,
                          std::optional<double> task_progress) {
        task.status = std::string(task_status::kFailed);
        task.message = message;
        task.async_task_id.reset();
        auto stored = with_db([&](Database& db) -> Status {
            const auto now = seams_.now();
            if (auto s = update_task_status(db, task.id, task_status::kFailed, std::nullopt, message, now); !s)
                return s;
            return set_task_async_id(db, task.id, std::nullopt, now);
        });
        if (!stored) return stored;
        emit(task, index, task_status::kFailed, message, std::nullopt, task_progress);
        return {};
    }

    std::vector<std::size_t> poll_list() const {
        std::vector<std::size_t> polls;
        for (std::size_t i = 0; i < tasks_.size() && polls.size() < concurrency_; ++i) {
            if (is_task_in_flight(tasks_[i])) polls.push_back(i);
        }
        return polls;
    }

    Status poll(std::size_t index) {
        TaskItem& task = tasks_[index];
        const std::string service_id = *task.async_task_id;
        auto info = fetch_async_task(*client_, base_, service_id);
        if (!info) {
            if (info.error().task_unknown) {
                // The service has forgotten the task: submit it again rather
                // than poll an id that can never finish.
                changed_ = true;
                return record_failure(task, index, info.error().error.message(), std::nullopt);
            }
            emit(task, index, task.status, fmt::format("查询暂失败：{}", info.error().error.message()), std::nullopt,
                 std::nullopt);
            return {};
        }
        const AsyncTaskState state = map_async_task_status(*info);
        if (state.status == async_state::kCompleted) {
            changed_ = true;
            const auto path = task_wav_path(p_.output_dir, p_.batch_id, task.seq);
            auto downloaded = download_async_task_audio(*client_, base_, service_id, path);
            if (!downloaded) return record_failure(task, index, downloaded.error().message(), std::nullopt);
            const std::string audio = path_display(path);
            task.status = std::string(task_status::kDone);
            task.message = std::string(task_message::kDone);
            task.audio_path = audio;
            task.async_task_id.reset();
            auto stored = with_db([&](Database& db) -> Status {
                const auto now = seams_.now();
                if (auto s = update_task_status(db, task.id, task_status::kDone, audio, task_message::kDone, now); !s)
                    return s;
                return set_task_async_id(db, task.id, std::nullopt, now);
            });
            if (!stored) return stored;
            emit(task, index, task_status::kDone, task_message::kDone, audio, 100.0);
            return {};
        }
        if (state.status == async_state::kFailed) {
            changed_ = true;
            return record_failure(task, index, state.message, state.progress);
        }
        if (state.status == async_state::kProcessing) {
            if (task.status == task_status::kProcessing && task.message == state.message) {
                if (state.progress) {
                    emit(task, index, task_status::kProcessing, state.message, std::nullopt, state.progress);
                }
                return {};
            }
            task.status = std::string(task_status::kProcessing);
            task.message = state.message;
            try_with_db([&](Database& db) {
                return update_task_status(db, task.id, task_status::kProcessing, std::nullopt, state.message,
                                          seams_.now());
            });
            emit(task, index, task_status::kProcessing, state.message, std::nullopt, state.progress);
            return {};
        }
        // queued
        if (task.status == task_status::kQueued) return {};
        task.status = std::string(task_status::kQueued);
        task.message = std::string(task_message::kQueued);
        try_with_db([&](Database& db) {
            return update_task_status(db, task.id, task_status::kQueued, std::nullopt, task_message::kQueued,
                                      seams_.now());
        });
        emit(task, index, task_status::kQueued, task_message::kQueued, std::nullopt, state.progress.value_or(0.0));
        return {};
    }

    Status finish(bool cancelled) {
        std::vector<TaskAudio> ready;
        for (const TaskItem& task : tasks_) {
            if (task_audio_ready(task)) ready.push_back(TaskAudio{task.seq, *task.audio_path});
        }
        std::stable_sort(ready.begin(), ready.end(), [](const TaskAudio& a, const TaskAudio& b) { return a.seq < b.seq; });
        ready.erase(std::unique(ready.begin(), ready.end(),
                                [](const TaskAudio& a, const TaskAudio& b) { return a.seq == b.seq; }),
                    ready.end());
        return merge_batch_audio(p_.app, p_.db, ffmpeg_, p_.output_dir, p_.batch_id, total(),
                                 count_done_tasks(tasks_), count_failed_tasks(tasks_), cancelled, std::move(ready));
    }

    const RunParams& p_;
    const RunSeams& seams_;
    SharedHttpClient client_;
    std::filesystem::path ffmpeg_;
    std::string base_;
    std::uint32_t concurrency_;
    std::vector<TaskItem> tasks_;
    bool changed_ = false;
};

}  // namespace

Status run_batch_async(const RunParams& params, const RunSeams& seams) {
    auto client = make_http_client(seams.http);
    if (!client) return fail("创建 HTTP 客户端失败", to_error(client.error()));
    auto ffmpeg = seams.find_ffmpeg();
    if (!ffmpeg) return fail(std::string(kNoFfmpegText));
    AsyncRun run(params, seams, std::move(*client), std::move(*ffmpeg));
    return run.run();
}

}  // namespace tavro
