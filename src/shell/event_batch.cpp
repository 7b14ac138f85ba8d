/*
 * Gathers events under a mutex so delivery can take them as one batch, and turns a batch into the
 * JSON its delivery script reads.
 */
#include "shell/event_batch.hpp"

#include <utility>

#include <nlohmann/json.hpp>

namespace tavro {

void EventBatch::add(PendingEvent event, const std::function<void()>& schedule_delivery) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    if (events_.size() == 1) schedule_delivery();
}

std::vector<PendingEvent> EventBatch::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
}

std::string events_json(const std::vector<PendingEvent>& events) {
    nlohmann::json list = nlohmann::json::array();
    for (const PendingEvent& e : events) list.push_back({e.name, e.payload_json});
    // Invalid UTF-8 in a name or payload is replaced rather than making dump throw.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavro
