#pragma once
// An event sink that keeps every event a job sends, parsed, for assertions.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events.hpp"

namespace tavro::test {

struct SentEvent {
    std::string name;
    nlohmann::json payload;
};

class RecordingSink final : public EventSink {
public:
    void send(std::string_view event, std::string payload_json) noexcept override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), nlohmann::json::parse(payload_json)});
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
        for (const auto& e : events())
            if (e.name == name) out.push_back(e.payload);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<SentEvent> events_;
    std::vector<std::string> raw_;
};

}  // namespace tavro::test
