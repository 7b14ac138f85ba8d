#pragma once
// What the program did while a test drove it, kept in order for the test to
// read back (only with --automation).

#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavro {

// An append-only list of JSON entries, written from any thread.
class AutomationRecord {
public:
    void add(nlohmann::json entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }

    // A copy of the entries so far, as one JSON array.
    nlohmann::json entries() const {
        std::lock_guard lock(mutex_);
        return nlohmann::json(entries_);
    }

private:
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> entries_;
};

}  // namespace tavro
