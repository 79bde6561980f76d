// The output conversions, and the screen programmed for an output mode: both encoders and
// the composed picture's size, and the frame buffer's size.
#include <gtest/gtest.h>

#include "chip_screen_fixture.h"
#include "fb/sim_fb.h"
#include "ormelStbOutputModes.h"
#include "ormelStbScreenOutput.h"

namespace {

using namespace ormel::output;

// The expectations stream the resolution value, so a failing row of the table can be told from the
// others, which share the same few lines.
TEST(OutputConversions, EveryModeConvertsAsTheDeviceLayerTakesIt) {
    // Resolution values -1..24: analogue mode, HDMI mode, full screen, frame buffer.
    struct Case {
        // Row 6, for example, expects analogue mode 2, HDMI mode 1, a 1920x1080 screen and a
        // 1280x720 frame buffer: the two sizes are separate answers and may differ.
        int resolution, analog, hdmi, screenW, screenH, fbW, fbH;
    } cases[] = {
        {-1, 0, 0, 720, 576, 720, 576},  {0, 4, 0, 1280, 720, 720, 576},  {1, 4, 0, 1280, 720, 720, 576},
        {2, 4, 0, 1280, 720, 720, 576},  {3, 1, 0, 1280, 720, 1280, 720}, {4, 5, 0, 1920, 1080, 720, 576},
        {5, 5, 0, 1920, 1080, 720, 576}, {6, 2, 1, 1920, 1080, 1280, 720}, {7, 0, 0, 1920, 1080, 720, 576},
        {8, 0, 0, 720, 576, 720, 576},   {11, 0, 0, 720, 576, 720, 576},  {15, 0, 0, 720, 576, 720, 576},
        {20, 0, 0, 720, 576, 720, 576},  {21, 3, 0, 720, 576, 720, 576},  {22, 3, 0, 720, 576, 720, 576},
        {23, 0, 0, 720, 576, 720, 576},  {24, 0, 0, 720, 576, 720, 576},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertPelkoAnalogResolution(c.resolution), c.analog) << c.resolution;
        EXPECT_EQ(convertHDMIoutputResolution(c.resolution), c.hdmi) << c.resolution;
        // Both size functions write through these references, so the full screen size must be
        // checked before frameBufferSize overwrites it.
        int w = 0, h = 0;
        fullScreenSize(c.resolution, w, h);
        EXPECT_EQ(w, c.screenW) << c.resolution;
        EXPECT_EQ(h, c.screenH) << c.resolution;
        frameBufferSize(c.resolution, w, h);
        EXPECT_EQ(w, c.fbW) << c.resolution;
        EXPECT_EQ(h, c.fbH) << c.resolution;
    }
    // Ratio 3 is the one value that converts to 1, and ratio 2 the one that narrows the screen to
    // 720; the height is not compared.
    for (int ratio = 0; ratio <= 6; ++ratio) {
        EXPECT_EQ(convertScartAspectratio(ratio), ratio == 3 ? 1 : 0) << ratio;
        int w = 0, h = 0;
        directfbScreenSize(ratio, w, h);
        EXPECT_EQ(w, ratio == 2 ? 720 : 1280) << ratio;
    }
    AnalogModeSetting s;
    // Modes 0 to 5 are valid, so these are the nearest values outside the range on either side.
    EXPECT_FALSE(analogModeSetting(-1, s));
    EXPECT_FALSE(analogModeSetting(6, s));
}

class ScreenOutput : public stb::avtest::ChipScreenTest {
protected:
    // The encoder test calls this before it programs a mode; the frame buffer test works without
    // it.
    void start() { startScreen(); }
};

TEST_F(ScreenOutput, EachAnalogueModeProgramsBothEncodersAndSizesThePicture) {
    start();
    // The modes are set one after another on the same screen, so from the second round on this
    // also tests the change from the previous mode.
    for (int mode = 0; mode <= 5; ++mode) {
        AnalogModeSetting s;
        ASSERT_TRUE(analogModeSetting(mode, s));
        // A fatal check, because the comparisons below would otherwise read the encoders as the
        // previous mode left them.
        ASSERT_TRUE(setAnalogResolution(dfb_, mode)) << mode;
        for (int e = 0; e < 2; ++e) {
            const DFBScreenEncoderConfig c = config(e);
            EXPECT_EQ(c.resolution, s.resolution) << mode << " encoder " << e;
            // Interlaced SD goes out as PAL-I, whose frame rate the chip takes from the standard.
            if (s.hd) {
                EXPECT_EQ(c.frequency, s.frequency) << mode << " encoder " << e;
            }
            EXPECT_EQ(c.scanmode, s.scan) << mode << " encoder " << e;
        }
        // Interlaced SD is PAL-I on the analogue encoder.
        EXPECT_EQ(config(1).tv_standard, s.resolution == DSOR_720_576 ? DSETV_PAL_I : DSETV_DIGITAL) << mode;
        const stb::screen::Picture p = shot();
        EXPECT_EQ(p.width, s.width) << mode;
        EXPECT_EQ(p.height, s.height) << mode;
    }
    // A refused mode must leave the encoders alone: encoder 0 still holds the 1920x1080 of mode 5,
    // the last one set by the loop.
    EXPECT_FALSE(setAnalogResolution(dfb_, 6));
    EXPECT_EQ(config(0).resolution, DSOR_1920_1080);
}

TEST_F(ScreenOutput, TheFrameBufferTakesTheVisibleSize) {
    // Starting at 1280x720 makes the first setup below shrink the mode and the second enlarge it.
    ASSERT_TRUE(stb::sim::fb::create(1280, 720, 32));
    ASSERT_TRUE(setupFBResolution("/dev/fb0", 720, 576));
    EXPECT_EQ(stb::sim::fb::mode().xres, 720);
    EXPECT_EQ(stb::sim::fb::mode().yres, 576);
    ASSERT_TRUE(setupFBResolution("/dev/fb0", 1920, 1080));
    EXPECT_EQ(stb::sim::fb::mode().xres, 1920);
    EXPECT_EQ(stb::sim::fb::mode().yres, 1080);
    // The depth given at creation must survive both size changes.
    EXPECT_EQ(stb::sim::fb::mode().bitsPerPixel, 32);
    // With the device gone, the same call that succeeded above has to report failure.
    stb::sim::fb::remove();
    EXPECT_FALSE(setupFBResolution("/dev/fb0", 720, 576));
}

}  // namespace
