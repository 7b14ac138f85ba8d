#pragma once
// The level meter the recorder's status shows: a falling peak and a peak hold
// per side, fed once per captured packet by whichever capture thread runs.
// Decay and hold are counted in updates, not in time.

#include <cstdint>
#include <mutex>

namespace tavro {

// What the status reads: the four levels, each 0..1.
struct MeterLevels {
    float peak_l = 0.0f;
    float peak_r = 0.0f;
    float hold_l = 0.0f;
    float hold_r = 0.0f;
};

// Thread-safe; every member takes the meter's own lock, never another one.
class LevelMeter {
public:
    // Feeds one packet's peaks; inputs outside 0..1 (NaN included) are clamped.
    void update(float in_l, float in_r);
    // Everything, hold counters included, back to zero.
    void reset();
    MeterLevels levels() const;
    // The updates left before each hold starts to fall (for tests).
    std::uint16_t hold_count_l() const;
    std::uint16_t hold_count_r() const;

private:
    struct Side {
        float peak = 0.0f;
        float hold = 0.0f;
        std::uint16_t hold_count = 0;
    };

    mutable std::mutex mutex_;
    Side left_;
    Side right_;
};

}  // namespace tavro
