#pragma once
// One recorder thread, how it ended, and the hand-over between the
// recorder's start-up wait and a thread that ends later by itself.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/error.hpp"
#include "recorder/capture_workers.hpp"

namespace tavro {

struct ThreadEnd {
    enum class How { succeeded, failed, crashed };  // crashed: an exception escaped the body
    How how = How::succeeded;
    std::optional<Error> error;  // set when failed
};

class CaptureThread {
public:
    using Body = std::function<Status(const OpenedSignal&)>;
    // Runs on the thread after it ended, only when the thread had been
    // registered (see register_if_running) by then.
    using LateEndHook = std::function<void(const ThreadEnd&)>;

    // Starts the thread; throws std::system_error when the system refuses one.
    CaptureThread(Body body, LateEndHook late_end);
    ~CaptureThread();  // joins
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

    // Waits until the body signals it is open, or has ended, or until `limit`.
    void wait_opened_or_ended(std::chrono::steady_clock::time_point limit);
    bool ended() const;
    // Marks the thread as registered unless it has already ended. A thread
    // that ends after this reports through the late-end hook; one that ended
    // before is the starter's to report.
    bool register_if_running();
    // Waits for the thread and tells how it ended.
    ThreadEnd join();

private:
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        bool opened = false;
        bool ended = false;
        bool registered = false;
        ThreadEnd end;
    };

    std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
    std::thread thread_;
};

}  // namespace tavro
