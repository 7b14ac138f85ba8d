#pragma once
// Events on their way to the page, gathered so that a burst of them reaches
// it in one script call. A batch of 5,000 skipped files sends its events far
// faster than WebKit runs one script call each (about 40 us of the page's
// thread per call): one call per event kept the window from drawing for a
// quarter of a second at a time.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tavro {

struct PendingEvent {
    std::string name;
    std::string payload_json;
};

// Safe to use from any thread.
class EventBatch {
public:
    // Adds an event after those already gathered. When it starts a new batch,
    // `schedule_delivery` runs before add returns, under the batch's lock:
    // another thread's event never joins a batch whose delivery is not queued
    // yet, so an answer that thread queues next still comes after it. The
    // delivery takes the batch with every event added until it runs.
    void add(PendingEvent event, const std::function<void()>& schedule_delivery);

    // The events gathered so far, in the order they were added; the next add
    // starts a new batch.
    std::vector<PendingEvent> take();

private:
    std::mutex mutex_;
    std::vector<PendingEvent> events_;
};

// The batch as the page's delivery script reads it: a JSON array of
// [name, payload text] pairs.
std::string events_json(const std::vector<PendingEvent>& events);

}  // namespace tavro
