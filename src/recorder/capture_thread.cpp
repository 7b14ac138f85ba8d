/*
 * Runs a body on its own thread and records its progress in a Progress block shared through a
 * shared_ptr and guarded by a mutex and condition variable. The starter waits with
 * wait_opened_or_ended, then calls register_if_running. Since registering and ending are both
 * decided under the same lock, exactly one side reports the end: the starter if the thread ended
 * first, otherwise the late-end hook.
 */
#include "recorder/capture_thread.hpp"

#include <exception>

namespace tavro {

namespace {

// A failed Status becomes `failed` with its error, and any exception becomes `crashed` with no
// error.
ThreadEnd run_body(const CaptureThread::Body& body, const OpenedSignal& opened) {
    try {
        Status result = body(opened);
        if (result) return {};
        return {ThreadEnd::How::failed, std::move(result.error())};
    } catch (...) {
        // An exception escaping a thread would end the process.
        return {ThreadEnd::How::crashed, std::nullopt};
    }
}

}  // namespace

CaptureThread::CaptureThread(Body body, LateEndHook late_end) {
    // The thread holds its own copy of the shared_ptr, so Progress stays alive for as long as the
    // thread runs.
    thread_ = std::thread([progress = progress_, body = std::move(body), late_end = std::move(late_end)] {
        const OpenedSignal opened = [progress] {
            {
                std::lock_guard lock(progress->mutex);
                progress->opened = true;
            }
            progress->changed.notify_all();
        };
        // The result is stored and `registered` read under the lock before waiters are woken, and
        // the hook runs outside the lock.
        ThreadEnd end = run_body(body, opened);
        bool registered = false;
        {
            std::lock_guard lock(progress->mutex);
            progress->ended = true;
            progress->end = end;
            registered = progress->registered;
        }
        progress->changed.notify_all();
        if (registered && late_end) late_end(end);
    });
}

// Destruction blocks until the body returns.
CaptureThread::~CaptureThread() {
    if (thread_.joinable()) thread_.join();
}

void CaptureThread::wait_opened_or_ended(std::chrono::steady_clock::time_point limit) {
    std::unique_lock lock(progress_->mutex);
    progress_->changed.wait_until(lock, limit, [&] { return progress_->opened || progress_->ended; });
}

bool CaptureThread::ended() const {
    std::lock_guard lock(progress_->mutex);
    return progress_->ended;
}

bool CaptureThread::register_if_running() {
    std::lock_guard lock(progress_->mutex);
    if (progress_->ended) return false;
    progress_->registered = true;
    return true;
}

// Once the thread is joined, the recorded end is final, and later calls return it again.
ThreadEnd CaptureThread::join() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(progress_->mutex);
    return progress_->end;
}

}  // namespace tavro
