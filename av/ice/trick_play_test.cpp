// The player's arithmetic: speed tables, trick steps, positions and the jump's first guess.
#include "ice/trick_play.h"

#include <gtest/gtest.h>

namespace {

namespace trick = stb::ice::trick;

TEST(TrickPlayTest, RequestedSpeedsMapToTheirIndexAndBack) {
    struct Case {
        int thousandths, index, answered;
    };
    const Case cases[] = {{0, speed_0, 0},
                          {1, speed_1_8, 125},
                          {125, speed_1_8, 125},
                          {126, speed_1_4, 250},
                          {250, speed_1_4, 250},
                          {251, speed_1_2, 500},
                          {999, speed_1_2, 500},
                          {1000, speed_1, 1000},
                          {1001, speed_2, 2000},
                          {2000, speed_2, 2000},
                          {4000, speed_4, 4000},
                          {4001, speed_8, 8000},
                          {16000, speed_16, 16000},
                          {32000, speed_32, 32000},
                          {64000, speed_64, 64000},
                          {64001, speed_128, 128000},
                          {-8000, speed_8, 8000},
                          {-1000, speed_1, 1000},
                          {-2147483647 - 1, speed_128, 128000}};
    for (const Case& c : cases) {
        EXPECT_EQ(trick::speedIndexFor(c.thousandths), c.index) << c.thousandths;
        EXPECT_EQ(trick::thousandthsOf(c.index), c.answered) << c.thousandths;
        EXPECT_EQ(trick::directionFor(c.thousandths), c.thousandths < 0 ? trickModeBackward : trickModeForward);
    }
    EXPECT_EQ(trick::thousandthsOf(speed_1_32), 31);
    EXPECT_EQ(trick::thousandthsOf(speed_1_16), 62);
}

TEST(TrickPlayTest, StepsArePowersOfTwoFromX8AndSinglePicturesBelow) {
    // A backward slow speed steps one picture (never a shift by a negative count).
    for (int index = speed_1_32; index <= speed_2; ++index) {
        const std::uint32_t want = index <= speed_1 ? 1u : 2u;
        EXPECT_EQ(trick::stepPictures(index), want) << index;
        EXPECT_EQ(trick::stepTarget(100, index, trickModeBackward), 100 - want) << index;
    }
    EXPECT_EQ(trick::stepPictures(speed_8), 8u);
    EXPECT_EQ(trick::stepPictures(speed_128), 128u);
    EXPECT_EQ(trick::stepTarget(100, speed_32, trickModeForward), 132u);
    EXPECT_EQ(trick::stepTarget(5, speed_8, trickModeBackward), 0u) << "not below the first picture";
    EXPECT_TRUE(trick::iFrameMode(true, speed_1_2, trickModeBackward));
    EXPECT_FALSE(trick::iFrameMode(true, speed_4, trickModeForward));
    EXPECT_TRUE(trick::iFrameMode(true, speed_8, trickModeForward));
    EXPECT_FALSE(trick::iFrameMode(false, speed_8, trickModeForward));
}

TEST(TrickPlayTest, SecondsAndOffsetsUseKilobytesOf1024) {
    // 1000 KiB over 100 s: second 50 is byte 512000, on the packet below.
    EXPECT_EQ(trick::offsetForSeconds(50, 1000, 100), 512000u - 512000u % 188);
    EXPECT_EQ(trick::offsetForSeconds(50, 1000, 0), 0u);
    EXPECT_EQ(trick::secondsForOffset(512000, 1000, 100), 50u);
    EXPECT_EQ(trick::secondsForOffset(512000, 0, 100), 0u);
    // Past 4 GiB the offsets stay whole (a 3-hour HD recording).
    const std::uint32_t kb = 12u * 1024 * 1024;  // 12 GiB
    const std::uint64_t at = trick::offsetForSeconds(9000, kb, 10800);
    EXPECT_EQ(at, (10ull << 30) - (10ull << 30) % 188);
    EXPECT_EQ(at % 188, 0u);
    EXPECT_EQ(trick::secondsForOffset(at, kb, 10800), 8999u);
}

TEST(TrickPlayTest, TheJumpGuessSpreadsTheIndexLinesOverKilobytesOf1024) {
    // 100 line pairs over 1000 KiB: half the recording is 100 lines (kilobytes of 1000
    // would make it 102 and land past the target).
    EXPECT_EQ(trick::estimatedLines(0, 512000, 100, 1000), 100u);
    EXPECT_EQ(trick::estimatedLines(512000, 0, 100, 1000), 100u);
    EXPECT_EQ(trick::estimatedLines(0, 1024000, 100, 1000), 200u);
    EXPECT_EQ(trick::estimatedLines(0, 512000, 100, 0), 0u);
    // Offsets past 4 GiB are not cut to 32 bits.
    EXPECT_EQ(trick::estimatedLines(0, 6ull << 30, 1000, 12u * 1024 * 1024), 1000u);
}

}  // namespace
