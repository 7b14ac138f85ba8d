#pragma once
// How long work reports to the page: named events with a compact JSON payload.
// Sending is fire-and-forget from any thread; failures are dropped.

#include <string>

#include "core/page_events.hpp"

namespace tavro {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void send(PageEvent event, std::string payload_json) noexcept = 0;
};

// A sink that drops everything (no window yet, or a headless caller).
class NullEventSink final : public EventSink {
public:
    void send(PageEvent, std::string) noexcept override {}
};

}  // namespace tavro
