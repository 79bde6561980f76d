// DVB times: BCD, MJD dates and the 16-bit MJD wrap.

#include <gtest/gtest.h>

#include "si_time.h"

namespace {

TEST(SiTime, BcdConversions) {
    EXPECT_EQ(bcd_to_int(0x12345678), 12345678u);
    EXPECT_EQ(bcd_to_int(0x00000099), 99u);
    EXPECT_EQ(bin_to_bcd(20380119), 0x20380119u);
    EXPECT_EQ(bin_to_bcd(0), 0u);
}

struct MjdCase {
    unsigned mjd;  // as the 16-bit field carries it
    unsigned bcd;  // 0xYYYYMMDD
};

class MjdTest : public ::testing::TestWithParam<MjdCase> {};

TEST_P(MjdTest, DateOfField) { EXPECT_EQ(mjd_to_bcd(GetParam().mjd), GetParam().bcd) << GetParam().mjd; }

INSTANTIATE_TEST_SUITE_P(
    Window, MjdTest,
    ::testing::Values(MjdCase{45218, 0x19820906},  // the example of EN 300 468 Annex C
                      MjdCase{40587, 0x19700101},  // the lower end of the window
                      MjdCase{62621, 0x20300430}, MjdCase{62622, 0x20300501},
                      MjdCase{65442, 0x20380119},  // 32-bit time_t runs out on this day
                      MjdCase{65535, 0x20380422},  // the last 16-bit MJD
                      MjdCase{0, 0x20380423},      // after the wrap
                      MjdCase{19153, 0x20900930}, MjdCase{19154, 0x20901001},
                      MjdCase{40586, 0x21490606},   // the upper end of the window
                      MjdCase{88127 - 65536, 0x21000228},
                      MjdCase{88128 - 65536, 0x21000301}),  // 2100 is no leap year
    [](const auto& info) { return "Mjd" + std::to_string(info.param.mjd); });

TEST(SiTime, BcdTimeOfDay) {
    EXPECT_TRUE(bcd_time_valid(0x235959));
    EXPECT_TRUE(bcd_time_valid(0x000000));
    EXPECT_FALSE(bcd_time_valid(0x240000));
    EXPECT_FALSE(bcd_time_valid(0x126000));
    EXPECT_FALSE(bcd_time_valid(0x12005A));
    EXPECT_FALSE(bcd_time_valid(0xFFFFFF));
    EXPECT_EQ(bcd_hms_seconds(0x011530), 3600 + 15 * 60 + 30);
}

TEST(SiTime, SecondsSince1970BeyondTheWraps) {
    int64_t t = 0;
    ASSERT_TRUE(dvb_time_to_unix(65442, 0x031408, t));
    EXPECT_EQ(t, 2147483648LL);  // 2038-01-19 03:14:08, one past 32-bit time_t
    ASSERT_TRUE(dvb_time_to_unix(0, 0x000100, t));
    EXPECT_EQ(t, 2155593600LL + 60);  // 2038-04-23 00:01:00
    ASSERT_TRUE(dvb_time_to_unix(19154, 0x000000, t));
    EXPECT_EQ(t, 3810499200LL);  // 2090-10-01 00:00:00
    EXPECT_FALSE(dvb_time_to_unix(19154, 0xFFFFFF, t));
}

}  // namespace
