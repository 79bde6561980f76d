// The frontend's registers turned into figures, at the edges of each scale.
#include <gtest/gtest.h>

#include "tuner_figures.h"

namespace {

TEST(TunerFigures, StrengthPercentByLowByte) {
    // The pairs 112/113 and 88/89 straddle borders where neighbouring formulas agree after integer
    // division. Only for low bytes up to 10 does the high byte count: 90 gives (108 - 90) / 2 = 9.
    const struct {
        std::uint16_t raw;
        int percent;
    } cases[] = {
        {161, 100}, {0xFFFF, 100}, {160, 100}, {113, 68}, {112, 68}, {89, 60}, {88, 60}, {11, 50},
        {10 | (90 << 8), 9}, {0 | (108 << 8), 0}, {0, 54}, {5 | (120 << 8), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(fe_strength_percent(c.raw), c.percent) << std::hex << c.raw;
}

TEST(TunerFigures, BerQualityByCount) {
    // The upper range ends are tested from both sides: 63096 is T(43) and still earns 4, 63097
    // starts the last step with 2, and 79434 is past T(44).
    const struct {
        std::uint32_t count;
        int quality;
    } cases[] = {
        {0, 100}, {1, 99}, {2, 95}, {3, 91}, {4, 88}, {5, 86}, {6, 84}, {30000, 10},
        {63096, 4}, {63097, 2}, {79433, 2}, {79434, 1}, {89125, 1}, {89126, 0}, {0xFFFFFFFF, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(fe_ber_quality(c.count), c.quality) << c.count;
}

TEST(TunerFigures, SnrInDecibels) {
    EXPECT_NEAR(fe_snr_db(0x00F0, true), 12.304, 0.001);   // x = 15
    EXPECT_NEAR(fe_snr_db(0x12FF, true), 24.065, 0.001);   // x = 0 counts as 1
    EXPECT_NEAR(fe_snr_db(0x0000, true), 0.0, 0.001);      // x = 255
    EXPECT_NEAR(fe_snr_db(0x00F0, false), 0.0, 0.001);     // without lock
}

}  // namespace
