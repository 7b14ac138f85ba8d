#include "dubbing/direct_run.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/failure_log.hpp"
#include "core/logging.hpp"
#include "core/speech_service.hpp"
#include "core/text.hpp"
#include "dubbing/batch_store.hpp"
#include "dubbing/merge_audio.hpp"
#include "dubbing/run_start.hpp"
#include "dubbing/task_audio.hpp"
#include "dubbing/task_move.hpp"
#include "dubbing/tts_events.hpp"

namespace tavro {

namespace {

class DirectRun : RunBasis {
public:
    using RunBasis::RunBasis;

    Status run() {
        settle_before_run();
        std::vector<std::size_t> all(tasks_.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        auto cancelled = synthesize_each(all);
        if (!cancelled) return std::unexpected(std::move(cancelled.error()));
        // Audio taken away during the run (its folder deleted) is made again
        // now, once; what is still missing after that fails its task.
        if (!*cancelled) {
            auto gone = check_done_audio(true);
            if (!gone) return std::unexpected(std::move(gone.error()));
            if (!gone->empty()) {
                log_audio_gone(gone->size());
                cancelled = synthesize_each(*gone);
                if (!cancelled) return std::unexpected(std::move(cancelled.error()));
            }
        }
        if (auto checked = check_done_audio(false); !checked) return std::unexpected(std::move(checked.error()));
        std::vector<TaskAudio> ready;
        for (std::size_t i = 0; i < tasks_.size(); ++i) {
            const TaskItem& task = tasks_[i];
            if (counted_[i] && task_audio_ready(task)) ready.push_back(TaskAudio{task.seq, *task.audio_path, task.id});
        }
        return merge_batch_audio(p_.app, p_.db, ffmpeg_, p_.output_dir,
                                 {.batch_id = p_.batch_id,
                                  .total = total(),
                                  .done = done_,
                                  .failed = failed_,
                                  .cancelled = *cancelled,
                                  .ready = std::move(ready)});
    }

private:
    // Whether the run goes on after a task: a force stop ends it.
    enum class Step { next, stopped };

    // The tasks at these indexes in order, until a pause or force stop
    // (then true).
    Result<bool> synthesize_each(const std::vector<std::size_t>& indexes) {
        for (const std::size_t i : indexes) {
            if (p_.cancel_requested->load()) return true;
            auto step = synthesize(tasks_[i], i + 1);
            if (!step) return std::unexpected(std::move(step.error()));
            if (*step == Step::stopped) return true;
        }
        return false;
    }

    // Every task this run counted done must have its finished audio: one
    // whose file is gone goes back to pending when `again`, else (or when
    // its file is no audio) it fails. Answers the tasks put back.
    Result<std::vector<std::size_t>> check_done_audio(bool again) {
        std::vector<std::size_t> put_back;
        for (std::size_t i = 0; i < tasks_.size(); ++i) {
            if (!counted_[i] || tasks_[i].status != TaskStatus::done) continue;
            auto move = end_of_run_move(tasks_[i], ffmpeg_, again);
            if (!move) continue;
            counted_[i] = false;
            --done_;
            if (move->status == TaskStatus::pending) put_back.push_back(i);
            if (auto moved = move_task(tasks_[i], i + 1, std::move(*move)); !moved)
                return std::unexpected(std::move(moved.error()));
        }
        return put_back;
    }

    void log_audio_gone(std::size_t count) const {
        if (auto logger = spdlog::get(kLoggerName)) {
            logger->warn(fmt::format("batch={} 有 {} 条任务的音频在运行中丢失，重新生成", p_.batch_id, count));
        }
    }

    // Every change of a task during the run. A finished task's event counts
    // the finished tasks only; every other event counts the failed ones too.
    Status move_task(TaskItem& task, std::uint64_t position, TaskMove to) {
        if (to.status == TaskStatus::done) {
            ++done_;
            counted_[position - 1] = true;
        }
        if (to.status == TaskStatus::failed) ++failed_;
        const std::uint64_t counted = to.status == TaskStatus::done ? done_ : done_ + failed_;
        return tavro::move_task(sink_, task, to, {percent_of(counted, total()), position, total()});
    }

    std::expected<Step, Error> synthesize(TaskItem& task, std::uint64_t position) {
        if (task_audio_ready(task)) {
            counted_[position - 1] = true;
            ++done_;
            return Step::next;
        }
        const auto path = task_wav_path(p_.output_dir, p_.batch_id, task.seq);
        if (auto s = move_task(task, position,
                               {.status = TaskStatus::processing,
                                .message = std::string(task_message::kProcessing),
                                .progress = 10.0,
                                .service_id = ServiceId::drop});
            !s)
            return std::unexpected(std::move(s.error()));

        const Status synthesized = synthesize_to_file(http_, p_.endpoint, task.text, task.voice_id, task.speed, path,
                                                       ffmpeg_);
        if (!synthesized && p_.force_stop_requested->load()) {
            // Force-stopped while the service was working on it: the request
            // was given up, so the task waits for the next run as it did
            // before this one.
            auto reverted = move_task(task, position,
                                      {.status = TaskStatus::pending, .message = std::string(task_message::kPending)});
            if (!reverted) return std::unexpected(std::move(reverted.error()));
            return Step::stopped;
        }
        if (!synthesized) {
            log_item_failure({.kind = "配音", .batch = p_.batch_id, .position = position, .total = total(),
                              .text = task.text, .error = synthesized.error().chain()});
            auto failed = move_task(task, position, {.status = TaskStatus::failed, .message = synthesized.error().message()});
            if (!failed) return std::unexpected(std::move(failed.error()));
            return Step::next;
        }
        auto finished = move_task(task, position,
                                  {.status = TaskStatus::done,
                                   .message = std::string(task_message::kDone),
                                   .progress = 100.0,
                                   .service_id = ServiceId::drop,
                                   .audio = path_display(path)});
        if (!finished) return std::unexpected(std::move(finished.error()));
        return Step::next;
    }

    // Tasks counted done by this run (met ready, or synthesised), by index:
    // a pause leaves the tasks after it uncounted, done or not.
    std::vector<bool> counted_ = std::vector<bool>(tasks_.size(), false);
    std::uint64_t done_ = 0;
    std::uint64_t failed_ = 0;
};

}  // namespace

Status run_batch_direct(const RunParams& params, const RunSeams& seams) {
    return start_and_run<DirectRun>(params, seams);
}

}  // namespace tavro
