#include "shell/main_queue.hpp"

#include <glib.h>

namespace tavro {

namespace {

struct DrainCall {
    std::weak_ptr<MainQueue> queue;
};

gboolean drain_on_main(gpointer data) {
    if (auto queue = static_cast<DrainCall*>(data)->queue.lock()) queue->drain();
    return G_SOURCE_REMOVE;
}

void free_drain_call(gpointer data) { delete static_cast<DrainCall*>(data); }

}  // namespace

void MainQueue::post(std::function<void()> work) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(work));
        if (!drain_scheduled_) drain_scheduled_ = schedule = true;
    }
    // g_idle_add_full is safe from any thread and wakes the main context.
    // g_main_context_invoke would run at once on the main thread and jump
    // ahead of work already queued.
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_on_main, new DrainCall{weak_from_this()}, free_drain_call);
}

void MainQueue::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(items_);
        drain_scheduled_ = false;
    }
    // Work posted while this batch runs schedules its own drain, which the
    // main loop runs after this one: the order is kept.
    for (auto& work : batch) work();
}

}  // namespace tavro
