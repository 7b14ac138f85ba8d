/*
 * Keeps a two-channel meter. Each update clamps the inputs and lets each peak rise at once or fall
 * by a fixed factor. Each hold stays flat for a counted number of updates before it decays. Every
 * accessor takes the same mutex.
 */
#include "recorder/level_meter.hpp"

namespace tavro {

namespace {

// Per-update decay without louder input: a peak of 1.0 becomes 0.86, then about 0.74. A released
// hold falls to 94% per update.
constexpr float kPeakFall = 0.86f;
constexpr float kHoldFall = 0.94f;
// Values below this snap to zero, so the decay ends instead of shrinking forever.
constexpr float kFloor = 0.001f;
constexpr std::uint16_t kHoldUpdates = 70;

// NaN fails both comparisons, so it is mapped to 0 explicitly.
float clamp_level(float in) {
    if (!(in > 0.0f)) return 0.0f;
    return in > 1.0f ? 1.0f : in;
}

void fall_peak(float& peak, float in) { peak = in >= peak ? in : peak * kPeakFall; }

void update_hold(float& hold, std::uint16_t& count, float in) {
    if (in >= hold) {
        hold = in;
        // An equal input also restarts the count, so a hold falls only after 70 updates with no
        // input at or above it.
        count = kHoldUpdates;
    } else if (count > 0) {
        --count;
    } else {
        hold *= kHoldFall;
        if (hold < kFloor) hold = 0.0f;
    }
}

}  // namespace

void LevelMeter::update(float in_l, float in_r) {
    const float l = clamp_level(in_l);
    const float r = clamp_level(in_r);
    std::lock_guard lock(mutex_);
    // Both peaks fall first, then both are floored.
    fall_peak(left_.peak, l);
    fall_peak(right_.peak, r);
    if (left_.peak < kFloor) left_.peak = 0.0f;
    if (right_.peak < kFloor) right_.peak = 0.0f;
    update_hold(left_.hold, left_.hold_count, l);
    update_hold(right_.hold, right_.hold_count, r);
}

void LevelMeter::reset() {
    std::lock_guard lock(mutex_);
    left_ = {};
    right_ = {};
}

MeterLevels LevelMeter::levels() const {
    std::lock_guard lock(mutex_);
    return {left_.peak, right_.peak, left_.hold, right_.hold};
}

std::uint16_t LevelMeter::hold_count_l() const {
    std::lock_guard lock(mutex_);
    return left_.hold_count;
}

std::uint16_t LevelMeter::hold_count_r() const {
    std::lock_guard lock(mutex_);
    return right_.hold_count;
}

}  // namespace tavro
