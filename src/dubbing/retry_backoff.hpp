#pragma once
// When a queued run may try a failed task again. A task the service keeps
// refusing (a sentence it will never take, an output folder that cannot be
// written) waits twice as long after each consecutive failure, from one
// short cycle up to 30 s, so it does not flood the service while the other
// tasks go on; its first success forgets its failures.

#include <chrono>
#include <cstddef>
#include <unordered_map>

namespace tavro {

class RetryBackoff {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kFirstDelay{150};
    static constexpr std::chrono::milliseconds kLongestDelay{30'000};

    // The wait after `failures` consecutive failures (1 or more).
    static std::chrono::milliseconds delay_after(unsigned failures) noexcept;

    // Another failure of the task at `index`, at time `now`.
    void failed(std::size_t index, Clock::time_point now);
    void succeeded(std::size_t index) { waits_.erase(index); }
    // Whether the task may be submitted at `now` (always, unless it failed).
    bool due(std::size_t index, Clock::time_point now) const;

private:
    struct Wait {
        unsigned failures = 0;
        Clock::time_point until;
    };
    std::unordered_map<std::size_t, Wait> waits_;  // only tasks that failed
};

}  // namespace tavro
