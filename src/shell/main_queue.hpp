#pragma once
// The one road from any thread onto the GTK main thread. Command answers and
// events share it, so a job's last event always reaches the page before the
// answer of the command that sent it.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tavro {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
public:
    // Queues `work` to run on the main thread after everything queued before
    // it. Never runs it inline, not even when called on the main thread, so
    // ordering holds for answers given at once. Never blocks on the main loop.
    void post(std::function<void()> work);

    // Runs everything queued so far, in order (the main thread does this).
    void drain();

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> items_;
    bool drain_scheduled_ = false;
};

}  // namespace tavro
