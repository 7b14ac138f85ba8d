/*
 * Tracks a doubling wait per task index. failed() records another failure and when it ends, and
 * due() lets the task through once that time has passed.
 */
#include "dubbing/retry_backoff.hpp"

#include <algorithm>

namespace tavro {

std::chrono::milliseconds RetryBackoff::delay_after(unsigned failures) noexcept {
    std::chrono::milliseconds delay = kFirstDelay;
    // failures 1 → 150 ms, 3 → 600 ms, 9 → 38 400 capped to 30 000 ms. The loop stops at the cap,
    // so a huge count cannot overflow.
    for (unsigned i = 1; i < failures && delay < kLongestDelay; ++i) delay *= 2;
    return std::min(delay, kLongestDelay);
}

void RetryBackoff::failed(std::size_t index, Clock::time_point now) {
    Wait& wait = waits_[index];
    ++wait.failures;
    wait.until = now + delay_after(wait.failures);
}

bool RetryBackoff::due(std::size_t index, Clock::time_point now) const {
    const auto it = waits_.find(index);
    return it == waits_.end() || now >= it->second.until;
}

}  // namespace tavro
