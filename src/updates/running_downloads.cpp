/*
 * Registers running downloads in a multimap from key to a shared cancel flag, all under one mutex.
 * begin adds an entry and returns a Ticket whose destructor calls end. end removes exactly that
 * entry and wakes waiters, so cancel_all_and_wait returns once the map is empty or the limit
 * passes.
 */
#include "updates/running_downloads.hpp"

namespace tavro {

RunningDownloads::Ticket::~Ticket() {
    if (owner_ != nullptr) owner_->end(key_, flag_);
}

RunningDownloads::Ticket RunningDownloads::begin(std::string key) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    // Duplicate keys are allowed; each begin gets its own flag.
    running_.emplace(key, flag);
    return Ticket(this, std::move(key), std::move(flag));
}

bool RunningDownloads::cancel(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto [first, last] = running_.equal_range(key);
    if (first == last) return false;
    for (auto it = first; it != last; ++it) it->second->store(true);
    return true;
}

void RunningDownloads::cancel_all_and_wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    for (auto& [key, flag] : running_) flag->store(true);
    ended_.wait_for(lock, limit, [this] { return running_.empty(); });
}

void RunningDownloads::end(const std::string& key, const std::shared_ptr<std::atomic<bool>>& flag) {
    {
        std::lock_guard lock(mutex_);
        auto [first, last] = running_.equal_range(key);
        for (auto it = first; it != last; ++it) {
            // Matching by flag pointer removes only this ticket's entry and leaves others under
            // the same key.
            if (it->second == flag) {
                running_.erase(it);
                break;
            }
        }
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    ended_.notify_all();
}

}  // namespace tavro
