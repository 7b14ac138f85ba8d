#pragma once
// Ending the program's work once its window has gone (the title-bar button,
// or SIGTERM / SIGINT, which close the window the same way). Each job stops
// the way it stops for the user:
//  - a dubbing run as by 强制停止: requests in flight are given up and its
//    tasks keep their service ids, which the next run or the start-up restore
//    collects; it starts no merge;
//  - a recognition batch as by its cancel: the row in flight ends cancelled
//    and nothing half-written stays;
//  - downloads are cancelled, the recorder stops;
// and every child process a job started is killed with its process group.
// Then the job threads are waited for, within a bound.

#include <chrono>

#include "core/app_state.hpp"

namespace tavro {

class CommandExecutor;

// How long the program waits for its jobs after the window has gone.
inline constexpr std::chrono::milliseconds kJobsEndBound{3000};

// Stops every job and waits for the executor's threads and the downloads, at
// most `bound`. True when none of them still runs; false when one did not
// end in time.
bool end_all_jobs(const AppHandle& app, CommandExecutor& executor, std::chrono::milliseconds bound = kJobsEndBound);

// Ends the process with `status` without running the exit handlers, after
// flushing the log and the standard streams: for a job thread that did not
// stop, which would otherwise go on using libraries (libcurl, OpenSSL, the
// logger) that the exit handlers tear down under it.
[[noreturn]] void leave_without_exit_handlers(int status);

}  // namespace tavro
