// The output-mode table built from encoder descriptions (the chip's analogue encoder as
// DirectFB reports it, and made-up ones for the edges), its queries and the mode names.
#include <gtest/gtest.h>

#include <cstring>

#include "dfb/chip_directfb.h"
#include "dfb/dfb_setup.h"
#include "ormelDFBOutputInfo.h"
#include "ormelStbResolution.h"
#include "testing/box_root_test.h"

namespace {

using R = KvQSTBOutputInterface;

// Makes a description with only the three fields createParamsTable reads; the rest is zero. The
// masks are passed separately from the capabilities, so a test can offer standards or resolutions
// whose capability bit is missing.
DFBScreenEncoderDescription encoder(unsigned caps, unsigned standards, unsigned resolutions) {
    DFBScreenEncoderDescription d;
    std::memset(&d, 0, sizeof d);
    d.caps = DFBScreenEncoderCapabilities(caps);
    d.tv_standards = DFBScreenEncoderTVStandards(standards);
    d.all_resolutions = DFBScreenOutputResolution(resolutions);
    return d;
}

// The ten standards the table builder knows. Each gives one YC and one RGB row, so this mask
// stands for 20 rows.
constexpr unsigned kAllStandards = DSETV_PAL | DSETV_NTSC | DSETV_SECAM | DSETV_PAL_60 | DSETV_PAL_BG | DSETV_PAL_I |
                                   DSETV_PAL_M | DSETV_PAL_N | DSETV_PAL_NC | DSETV_NTSC_M_JPN;
// The eight resolutions that have an entry in the mode lists. Other flags, such as DSOR_1280_768,
// would add no row and leave the counts below unchanged.
constexpr unsigned kAllResolutions = DSOR_640_480 | DSOR_720_480 | DSOR_720_576 | DSOR_800_600 | DSOR_1024_768 |
                                     DSOR_1280_720 | DSOR_1920_1080 | DSOR_1360_768;

// Needs no table: names and numbers are converted both ways through the static list alone.
TEST(ResolutionNames, EveryModeRoundTripsThroughItsName) {
    COrmelStbResolution res;
    // Indexed by resolution number; slot 0 is a placeholder, as the loop starts at 1.
    const char* expected[] = {nullptr, "1280x720x60p", "1280x720x59.94p", "1280x720x50p", "1920x1080x60i",
                              "1920x1080x59.94i", "1920x1080x50i_ormel", "1920x1080x29.97p", "640x480x60p",
                              "800x600x75p", "1024x768x75p", "1360x768x60p", "720x576x50p", "720x480x60p",
                              "720x480x59.94p", "PAL-BG", "PAL-I", "PAL-M", "PAL-N", "PAL-NC", "SECAM", "NTSC-M",
                              "NTSC-M-JPN"};
    for (int r = 1; r <= R::kResolutionCount; ++r) {
        const char* name = res.getResolutionName(R::Resolution(r));
        EXPECT_STREQ(name, expected[r]) << r;
        EXPECT_EQ(COrmelStbResolution::resolutionByName(name), r) << name;
    }
    // 0 and 23 do have texts in the list, and 24 and 31 fall on null slots; all four must give the
    // lower-case fallback instead of the slot's content.
    for (int r : {0, 23, 24, 31}) EXPECT_STREQ(res.getResolutionName(R::Resolution(r)), "unknown") << r;
    // The bounds' own texts must not be found, and the comparison is case-sensitive, so "pal-bg"
    // does not find PAL-BG.
    EXPECT_EQ(COrmelStbResolution::resolutionByName("Unknown"), R::RES_UNKNOWN);
    EXPECT_EQ(COrmelStbResolution::resolutionByName("Last"), R::RES_UNKNOWN);
    EXPECT_EQ(COrmelStbResolution::resolutionByName("pal-bg"), R::RES_UNKNOWN);
    EXPECT_STREQ(COrmelStbResolution::resolutionNames[0], "Unknown");
    EXPECT_STREQ(COrmelStbResolution::resolutionNames[23], "Last");
    EXPECT_EQ(COrmelStbResolution::resolutionNames[24], nullptr);
}

TEST(ResolutionTable, AFullEncoderGivesEveryRowInTableOrder) {
    COrmelStbResolution res;
    res.createParamsTable(encoder(DSECAPS_TV_STANDARDS | DSECAPS_RESOLUTION, kAllStandards, kAllResolutions));
    // Ten standards times two signals give 20 rows, then come 10 component rows and 4 computer
    // rows. ASSERT ends the test here, since the row numbers below depend on this count.
    ASSERT_EQ(res.rowCount(), 34);
    // TV standards twice (YC, then RGB), interlaced, no frequency.
    const int sdOrder[] = {15, 21, 20, 15, 15, 16, 17, 18, 19, 22};
    for (int i = 0; i < 20; ++i) {
        const auto row = res.row(i);
        EXPECT_EQ(row.isHD, 0) << i;
        EXPECT_EQ(row.signal, i < 10 ? DSOS_YC : DSOS_RGB) << i;
        EXPECT_EQ(row.scanMode, DSESM_INTERLACED) << i;
        EXPECT_EQ(row.frequency, DSEF_UNKNOWN) << i;
        // The RGB pass repeats the order of the YC pass, so row 13 serves the same mode as row 3.
        EXPECT_EQ(row.resolution, sdOrder[i % 10]) << i;
    }
    // Listed in the order of appending: component rows before computer rows, then by resolution
    // flag, then by place in the mode list. That is why 14 precedes 13, and 1360x768 comes last.
    struct Hd {
        int resolution;
        unsigned mode;
        DFBScreenEncoderFrequency frequency;
        DFBScreenEncoderScanMode scan;
        DFBScreenOutputSignals signal;
    } hd[] = {
        {14, DSOR_720_480, DSEF_59_94HZ, DSESM_PROGRESSIVE, DSOS_YCBCR},
        {13, DSOR_720_480, DSEF_60HZ, DSESM_PROGRESSIVE, DSOS_YCBCR},
        {12, DSOR_720_576, DSEF_50HZ, DSESM_PROGRESSIVE, DSOS_YCBCR},
        {3, DSOR_1280_720, DSEF_50HZ, DSESM_PROGRESSIVE, DSOS_YCBCR},
        {2, DSOR_1280_720, DSEF_59_94HZ, DSESM_PROGRESSIVE, DSOS_YCBCR},
        {1, DSOR_1280_720, DSEF_60HZ, DSESM_PROGRESSIVE, DSOS_YCBCR},
        {6, DSOR_1920_1080, DSEF_50HZ, DSESM_INTERLACED, DSOS_YCBCR},
        {5, DSOR_1920_1080, DSEF_59_94HZ, DSESM_INTERLACED, DSOS_YCBCR},
        {4, DSOR_1920_1080, DSEF_60HZ, DSESM_INTERLACED, DSOS_YCBCR},
        {7, DSOR_1920_1080, DSEF_29_97HZ, DSESM_PROGRESSIVE, DSOS_YCBCR},
        {8, DSOR_640_480, DSEF_60HZ, DSESM_PROGRESSIVE, DSOS_RGB},
        {9, DSOR_800_600, DSEF_75HZ, DSESM_PROGRESSIVE, DSOS_RGB},
        {10, DSOR_1024_768, DSEF_75HZ, DSESM_PROGRESSIVE, DSOS_RGB},
        {11, DSOR_1360_768, DSEF_60HZ, DSESM_PROGRESSIVE, DSOS_RGB},
    };
    for (int i = 0; i < 14; ++i) {
        // The HD rows start at 20, behind the standard rows.
        const auto row = res.row(20 + i);
        EXPECT_EQ(row.isHD, 1) << i;
        EXPECT_EQ(row.resolution, hd[i].resolution) << i;
        EXPECT_EQ(row.mode, hd[i].mode) << i;
        EXPECT_EQ(row.frequency, hd[i].frequency) << i;
        EXPECT_EQ(row.scanMode, hd[i].scan) << i;
        EXPECT_EQ(row.signal, hd[i].signal) << i;
        // Each HD mode has exactly one row, so the lookup must lead back to it, through the ycbcr
        // slot for component modes and the rgb slot for computer modes.
        EXPECT_EQ(res.calcResolutionIndex(R::Resolution(hd[i].resolution)), 20 + i) << hd[i].resolution;
    }
    // PAL, PAL_BG and PAL_60 all serve PAL-BG: the last one written (PAL_BG here, after PAL_60).
    EXPECT_EQ(res.ycbcrRow(15), 4);
    // The same standard as row 4, ten rows later in the RGB pass.
    EXPECT_EQ(res.rgbRow(15), 14);
    // SD rows are not HD: the RGB row serves them.
    EXPECT_EQ(res.calcResolutionIndex(R::RES_PAL_BG), 14);
    // Rows 20 to 22 hold the two 720x480 modes and 720x576x50p, so 1280x720x50p follows at 23.
    EXPECT_EQ(res.calcResolutionIndex(R::RES_1280x720x50p), 23);
    EXPECT_EQ(res.calcResolutionIndex(R::RES_800x600x75p), 31);
    // Neither bound is a real mode, so both get the row of 1280x720x50p.
    EXPECT_EQ(res.calcResolutionIndex(R::RES_UNKNOWN), 23);
    EXPECT_EQ(res.calcResolutionIndex(R::RES_LAST), 23);
    }

// Goes from resolution to row to size, as callers do, instead of using fixed row numbers.
// RES_720x576x50p and RES_PAL_BG have the same size and differ only in the HD flag, while PAL-M
// shows a PAL name with 480 lines.
TEST(ResolutionTable, PictureSizeAndKindOfEachRow) {
    COrmelStbResolution res;
    res.createParamsTable(encoder(DSECAPS_TV_STANDARDS | DSECAPS_RESOLUTION, kAllStandards, kAllResolutions));
    struct Case {
        R::Resolution resolution;
        int width, height;
        uint8_t hd;
    } cases[] = {
        {R::RES_1280x720x60p, 1280, 720, 1},   {R::RES_1920x1080x50i, 1920, 1080, 1}, {R::RES_1920x1080x29_97p, 1920, 1080, 1},
        {R::RES_640x480x60p, 640, 480, 1},     {R::RES_800x600x75p, 800, 600, 1},     {R::RES_1024x768x75p, 1024, 768, 1},
        {R::RES_1360x768x60p, 1360, 768, 1},   {R::RES_720x576x50p, 720, 576, 1},     {R::RES_720x480x60p, 720, 480, 1},
        {R::RES_PAL_BG, 720, 576, 0},          {R::RES_PAL_I, 720, 576, 0},           {R::RES_PAL_M, 720, 480, 0},
        {R::RES_PAL_N, 720, 576, 0},           {R::RES_SECAM, 720, 576, 0},           {R::RES_NTSC_M, 720, 480, 0},
        {R::RES_NTSC_M_JPN, 720, 480, 0},
    };
    for (const Case& c : cases) {
        const int row = res.calcResolutionIndex(c.resolution);
        // Stops at a missing row, which would otherwise show up as three misleading mismatches
        // against 0.
        ASSERT_NE(row, COrmelStbResolution::kNoRow) << c.resolution;
        EXPECT_EQ(res.getVideoWidth(row), c.width) << c.resolution;
        EXPECT_EQ(res.getVideoHeight(row), c.height) << c.resolution;
        EXPECT_EQ(res.getTableIsHD(unsigned(row)), c.hd) << c.resolution;
    }
}

TEST(ResolutionTable, NoRowIsAnsweredAsNoneAndItsQueriesStayInsideTheTable) {
    COrmelStbResolution res;
    // Empty table: every mode has no row, and asking the sizes of "no row" reads nothing.
    for (int r = 0; r <= 23; ++r) EXPECT_EQ(res.calcResolutionIndex(R::Resolution(r)), COrmelStbResolution::kNoRow);
    // kNoRow is 255, far beyond the 50 rows the array holds, so the queries must check it against
    // the row count before reading.
    EXPECT_EQ(res.getVideoWidth(COrmelStbResolution::kNoRow), 0);
    EXPECT_EQ(res.getVideoHeight(COrmelStbResolution::kNoRow), 0);
    EXPECT_EQ(res.getTableIsHD(COrmelStbResolution::kNoRow), 0);
    EXPECT_EQ(res.getVideoWidth(-1), 0);

    // Standards only: an HD mode has no row; the SD modes keep theirs.
    res.createParamsTable(encoder(DSECAPS_TV_STANDARDS, DSETV_PAL | DSETV_NTSC, kAllResolutions));
    // Two standards times two signals. The resolution mask is full but has no effect without
    // DSECAPS_RESOLUTION.
    EXPECT_EQ(res.rowCount(), 4);
    EXPECT_EQ(res.calcResolutionIndex(R::RES_1280x720x50p), COrmelStbResolution::kNoRow);
    // Rows 0 and 1 are PAL and NTSC as YC, rows 2 and 3 the same as RGB; the lookup skips the YC
    // row and gives 2.
    EXPECT_EQ(res.calcResolutionIndex(R::RES_PAL_BG), 2);
    EXPECT_EQ(res.calcResolutionIndex(R::RES_PAL_M), COrmelStbResolution::kNoRow);

    // A rebuild leaves nothing of the earlier table behind.
    res.createParamsTable(encoder(DSECAPS_RESOLUTION, kAllStandards, DSOR_1280_720));
    // Now the standards mask is the one without its capability. The three rows are the 50, 59.94
    // and 60 Hz modes of 1280 x 720, with 50 Hz first at row 0.
    EXPECT_EQ(res.rowCount(), 3);
    EXPECT_EQ(res.calcResolutionIndex(R::RES_PAL_BG), COrmelStbResolution::kNoRow);
    EXPECT_EQ(res.calcResolutionIndex(R::RES_1280x720x50p), 0);

    // Without an analogue encoder (index -1) no row is built.
    outputInfo info;
    // The content of the description does not matter, as index -1 is turned away before it is
    // read. The three rows of the previous build must still be gone afterwards.
    std::memset(&info, 0, sizeof info);
    res.createParamsTable(&info, -1);
    EXPECT_EQ(res.rowCount(), 0);
    EXPECT_EQ(res.calcResolutionIndex(R::RES_1280x720x50p), COrmelStbResolution::kNoRow);
}

// The current resolution is independent of the table: it has its value without a build, and the
// setter stores even the bound RES_LAST unchecked.
TEST(ResolutionTable, CurrentResolutionStartsAt720pAndTakesAnyValue) {
    COrmelStbResolution res;
    EXPECT_EQ(res.getCurrentResolution(), R::RES_1280x720x50p);
    res.setCurrentResolution(R::RES_LAST);
    EXPECT_EQ(res.getCurrentResolution(), R::RES_LAST);
}

class ChipAnalogEncoder : public stb::test::BoxRootTest {};

TEST_F(ChipAnalogEncoder, TheChipsAnalogueEncoderGivesItsModes) {
    ::unsetenv("STB_DFB_SYSTEM");
    IDirectFB* dfb = nullptr;
    ASSERT_EQ(stb::dfb::create(&dfb), DFB_OK);
    IDirectFBScreen* screen = nullptr;
    ASSERT_EQ(dfb->GetScreen(dfb, DSCID_PRIMARY, &screen), DFB_OK);
    // GetEncoderDescriptions fills one entry per encoder and is not told the array's length, so
    // the array needs room for each encoder of the screen.
    DFBScreenEncoderDescription d[2];
    ASSERT_EQ(screen->GetEncoderDescriptions(screen, d), DFB_OK);
    COrmelStbResolution res;
    res.createParamsTable(d[CHIP_DFB_ENCODER_ANALOG]);
    // PAL_60 is not offered: PAL-BG comes from PAL_BG itself.
    EXPECT_EQ(res.row(res.calcResolutionIndex(R::RES_PAL_BG)).mode, unsigned(DSETV_PAL_BG));
    // The chip's encoder must offer every real mode. Comparing the row's resolution with r also
    // catches an index slot that points at another mode's row.
    for (int r = 1; r <= R::kResolutionCount; ++r) {
        const int row = res.calcResolutionIndex(R::Resolution(r));
        ASSERT_NE(row, COrmelStbResolution::kNoRow) << r;
        EXPECT_EQ(res.row(row).resolution, r);
        EXPECT_GT(res.getVideoWidth(row), 0) << r;
    }
    // The screen was obtained from dfb, so it is released first.
    screen->Release(screen);
    dfb->Release(dfb);
}

}  // namespace
