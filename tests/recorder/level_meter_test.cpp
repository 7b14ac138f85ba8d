// The level meter in single precision: falling peaks, holds and their counters.

#include <gtest/gtest.h>

#include <limits>

#include "recorder/level_meter.hpp"

namespace tavro {
namespace {

// A first update sets peak and hold to the inputs and starts both hold counters at 70; each
// quieter update then multiplies the peak by 0.86 and counts the hold down by one.
TEST(LevelMeter, PeaksFallAndHoldsWaitSeventyUpdates) {
    LevelMeter meter;
    meter.update(0.5f, 0.2f);
    MeterLevels m = meter.levels();
    EXPECT_EQ(m.peak_l, 0.5f);
    EXPECT_EQ(m.peak_r, 0.2f);
    EXPECT_EQ(m.hold_l, 0.5f);
    EXPECT_EQ(m.hold_r, 0.2f);
    EXPECT_EQ(meter.hold_count_l(), 70);
    EXPECT_EQ(meter.hold_count_r(), 70);

    meter.update(0.0f, 0.0f);
    m = meter.levels();
    // Halving is exact in binary, so 0.5 × 0.86 rounds to the same float as 0.43 and exact
    // equality holds.
    EXPECT_EQ(m.peak_l, 0.43f);
    EXPECT_EQ(m.peak_r, 0.2f * 0.86f);
    EXPECT_EQ(m.peak_r, 0.172f);
    EXPECT_EQ(meter.hold_count_l(), 69);

    for (int i = 0; i < 69; ++i) meter.update(0.0f, 0.0f);
    m = meter.levels();
    EXPECT_EQ(meter.hold_count_l(), 0);
    EXPECT_EQ(meter.hold_count_r(), 0);
    EXPECT_EQ(m.hold_l, 0.5f);
    EXPECT_EQ(m.hold_r, 0.2f);

    // Once the count has reached zero, the next quiet update starts the hold falling by 0.94 per
    // update: 0.5 × 0.94 = 0.47.
    meter.update(0.0f, 0.0f);
    m = meter.levels();
    EXPECT_EQ(m.hold_l, 0.47f);
    // The float product, not the decimal 0.188.
    EXPECT_EQ(m.hold_r, 0.2f * 0.94f);
    EXPECT_NE(m.hold_r, 0.188f);
}

TEST(LevelMeter, InputsAreClampedAndSmallPeaksVanish) {
    struct Case {
        const char* what;
        float first_l, first_r;
        float then_l, then_r;
        float peak_l, peak_r;
    };
    // Inputs are clamped to 0..1, so 1.7 counts as 1 and -0.3 and NaN count as 0; 0.0011 × 0.86 ≈
    // 0.00095 drops under the 0.001 floor and becomes 0.
    const Case cases[] = {
        {"above one counts as one", 1.7f, -0.3f, 1.7f, -0.3f, 1.0f, 0.0f},
        {"NaN counts as zero", std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.0f, 0.5f, 0.0f, 0.5f},
        {"a peak of 0.0011 falls below 0.001 and becomes 0", 0.0011f, 0.0011f, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LevelMeter meter;
        meter.update(c.first_l, c.first_r);
        meter.update(c.then_l, c.then_r);
        const MeterLevels m = meter.levels();
        EXPECT_EQ(m.peak_l, c.peak_l);
        EXPECT_EQ(m.peak_r, c.peak_r);
    }
}

// An input equal to the hold restarts its count at 70, while the smaller right input only counts
// down, from 60 to 59.
TEST(LevelMeter, AnInputEqualToTheHoldRestartsTheCount) {
    LevelMeter meter;
    meter.update(0.5f, 0.5f);
    for (int i = 0; i < 10; ++i) meter.update(0.0f, 0.0f);
    EXPECT_EQ(meter.hold_count_l(), 60);
    meter.update(0.5f, 0.1f);
    EXPECT_EQ(meter.hold_count_l(), 70);
    EXPECT_EQ(meter.hold_count_r(), 59);
}

// On a zeroed meter a zero input equals the zero hold, so every silent update restarts both counts
// at 70; reset clears them to 0.
TEST(LevelMeter, SilenceOnAZeroMeterKeepsRestartingTheCount) {
    LevelMeter meter;
    for (int i = 0; i < 3; ++i) {
        meter.update(0.0f, 0.0f);
        EXPECT_EQ(meter.hold_count_l(), 70);
        EXPECT_EQ(meter.hold_count_r(), 70);
    }
    const MeterLevels m = meter.levels();
    EXPECT_EQ(m.peak_l + m.peak_r + m.hold_l + m.hold_r, 0.0f);
    meter.reset();
    EXPECT_EQ(meter.hold_count_l(), 0);
}

}  // namespace
}  // namespace tavro
