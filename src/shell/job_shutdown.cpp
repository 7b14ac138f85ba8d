#include "shell/job_shutdown.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/job_runner.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "updates/update_services.hpp"
#include "recorder/recorder.hpp"

namespace tavro {

namespace {

using Clock = std::chrono::steady_clock;

// How often children are looked for again while the jobs end: a job may be
// starting one just now (the next row's conversion, a merge step).
constexpr std::chrono::milliseconds kChildSweepPause{100};

void ask_every_job_to_stop(const AppHandle& app) {
    AppState& state = *app.state;
    state.closing->store(true);
    // The feature's own flags before the shared one, as their commands do, so
    // a job that sees the stop also sees how far it goes.
    state.recognition_abandon_requested->store(true);
    state.force_stop_requested->store(true);
    state.cancel_requested->store(true);
    if (state.recorder) {
        state.recorder->stop_monitor();
        (void)state.recorder->stop_recording();  // none running is an error nobody needs
    }
}

void log_warning(const std::string& line) {
    if (auto logger = spdlog::get(kLoggerName)) logger->warn(line);
}

}  // namespace

bool end_all_jobs(const AppHandle& app, CommandExecutor& executor, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    ask_every_job_to_stop(app);
    // The update and component downloads run on threads of their own; the
    // end of a download's entry is the last sign of its thread there is.
    if (app.update_services && !app.update_services->downloads.cancel_all_and_wait(bound)) {
        log_warning("退出时仍有下载未结束，直接退出");
        return false;
    }
    for (;;) {
        end_child_process_groups();
        const auto now = Clock::now();
        if (executor.wait_for_jobs(std::min(now + kChildSweepPause, deadline))) break;
        if (Clock::now() >= deadline) {
            log_warning("退出时仍有后台任务未结束，直接退出");
            return false;
        }
    }
    // A job that ended just now may have started one last child before it saw the stop.
    end_child_process_groups();
    return true;
}

void leave_without_exit_handlers(int status) {
    if (auto logger = spdlog::get(kLoggerName)) logger->flush();
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace tavro
