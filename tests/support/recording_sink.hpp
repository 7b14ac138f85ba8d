#pragma once
// An event sink that keeps every event it is sent (from any thread), and a
// helper that poisons the database lock the way a crashed holder would.

#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/events.hpp"

namespace tavro::test {

struct SentEvent {
    std::string name;
    nlohmann::json payload;
};

class RecordingSink final : public EventSink {
public:
    void send(PageEvent event, std::string payload_json) noexcept override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event_name(event)), nlohmann::json::parse(payload_json)});
        raw_.push_back(std::move(payload_json));
    }
    std::vector<SentEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The payloads exactly as sent.
    std::vector<std::string> raw() const {
        std::lock_guard lock(mutex_);
        return raw_;
    }
    std::vector<nlohmann::json> named(std::string_view name) const {
        std::vector<nlohmann::json> out;
        for (const auto& e : events()) {
            if (e.name == name) out.push_back(e.payload);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<SentEvent> events_;
    std::vector<std::string> raw_;
};

// Poisons the database mutex by leaving a holder's scope with an exception.
inline void poison(const SharedDb& db) {
    try {
        auto guard = db->lock();
        throw std::runtime_error("crash while holding the lock");
    } catch (const std::runtime_error&) {
    }
}

}  // namespace tavro::test
