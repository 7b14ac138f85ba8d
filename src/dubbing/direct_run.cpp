#include "dubbing/direct_run.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/failure_log.hpp"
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
        bool cancelled = false;
        for (std::size_t i = 0; i < tasks_.size(); ++i) {
            if (p_.cancel_requested->load()) {
                cancelled = true;
                break;
            }
            auto step = synthesize(tasks_[i], i + 1);
            if (!step) return std::unexpected(std::move(step.error()));
            if (*step == Step::stopped) {
                cancelled = true;
                break;
            }
        }
        return merge_batch_audio(p_.app, p_.db, ffmpeg_, p_.output_dir, p_.batch_id, total(), done_, failed_,
                                 cancelled, std::move(ready_));
    }

private:
    // Whether the run goes on after a task: a force stop ends it.
    enum class Step { next, stopped };

    // Every change of a task during the run. A finished task's event counts
    // the finished tasks only; every other event counts the failed ones too.
    Status move_task(TaskItem& task, std::uint64_t position, TaskMove to) {
        if (to.status == task_status::kDone) ++done_;
        if (to.status == task_status::kFailed) ++failed_;
        const std::uint64_t counted = to.status == task_status::kDone ? done_ : done_ + failed_;
        return tavro::move_task(p_, seams_, task, to, {percent_of(counted, total()), position, total()});
    }

    std::expected<Step, Error> synthesize(TaskItem& task, std::uint64_t position) {
        if (task_audio_ready(task)) {
            ready_.push_back(TaskAudio{task.seq, *task.audio_path, task.id});
            ++done_;
            return Step::next;
        }
        const auto path = task_wav_path(p_.output_dir, p_.batch_id, task.seq);
        if (auto s = move_task(task, position,
                               {.status = task_status::kProcessing,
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
                                      {.status = task_status::kPending, .message = std::string(task_message::kPending)});
            if (!reverted) return std::unexpected(std::move(reverted.error()));
            return Step::stopped;
        }
        if (!synthesized) {
            log_item_failure({.kind = "配音", .batch = p_.batch_id, .position = position, .total = total(),
                              .text = task.text, .error = synthesized.error().chain()});
            auto failed = move_task(task, position, {.status = task_status::kFailed, .message = synthesized.error().message()});
            if (!failed) return std::unexpected(std::move(failed.error()));
            return Step::next;
        }
        ready_.push_back(TaskAudio{task.seq, path, task.id});
        auto finished = move_task(task, position,
                                  {.status = task_status::kDone,
                                   .message = std::string(task_message::kDone),
                                   .progress = 100.0,
                                   .service_id = ServiceId::drop,
                                   .audio = path_display(path)});
        if (!finished) return std::unexpected(std::move(finished.error()));
        return Step::next;
    }

    std::vector<TaskAudio> ready_;
    std::uint64_t done_ = 0;
    std::uint64_t failed_ = 0;
};

}  // namespace

Status run_batch_direct(const RunParams& params, const RunSeams& seams) {
    return start_and_run<DirectRun>(params, seams);
}

}  // namespace tavro
