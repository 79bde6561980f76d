/*
 * Draws the boot and restart pictures through showFirstImage on a simulated frame buffer and
 * compares the resulting pixels with what they should be. A drawing test first creates a screen
 * filled with 0x5A bytes, then puts PNG files in the box root, since the screen's width decides
 * which file name is looked up and its size decides the offsets. Pixels inside the picture must
 * carry their own position, and those outside must be zero. Other tests check the failure returns
 * and the choice of pixel mode.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <vector>

#include "devport/devport.h"
#include "fb/sim_fb.h"
#include "image/phStbImage.h"
#include "ormelStbUtilities.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

using namespace stb;

// A picture whose every pixel tells its position, so a misplaced or shifted picture shows.
uint32_t pictureColour(int x, int y, uint32_t tag) {
    // Red holds x, green y and blue the tag, each cut to its low byte, so column 300 has red 44,
    // the same as column 44. Alpha is full, which keeps every picture pixel distinct from the
    // cleared value 0.
    return 0xFF000000u | (uint32_t(x) & 0xFF) << 16 | (uint32_t(y) & 0xFF) << 8 | (tag & 0xFF);
}

class FirstImage : public test::BoxRootTest {
protected:
    void savePicture(const std::string& boxPath, int w, int h, uint32_t tag) {
        std::vector<uint8_t> rgba;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t v = pictureColour(x, y, tag);
                rgba.insert(rgba.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 0xFF});
            }
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = unsigned(w);
        img.height = unsigned(h);
        img.format = PNG_FORMAT_RGBA;
        // Writing an empty file first yields the host path that libpng, which knows nothing of the
        // box root, then overwrites.
        const std::string host = writeBoxFile(boxPath, "");
        ASSERT_TRUE(png_image_write_to_file(&img, host.c_str(), 0, rgba.data(), 0, nullptr)) << img.message;
    }

    // Screen filled with a colour the clearing must remove.
    void makeScreen(int w, int h, int bpp) {
        // A failed ASSERT here leaves only this helper; the calling test carries on.
        ASSERT_TRUE(sim::fb::create(w, h, bpp));
        const auto m = sim::fb::mode();
        writeBoxFile("/dev/fb0", std::string(size_t(m.lineLength) * size_t(m.yresVirtual), '\x5A'));
    }

    // Checks the picture at (px, py) and black everywhere else, along every row and
    // column that crosses an edge of the picture.
    void expectPictureAt(int px, int py, int w, int h, uint32_t tag) {
        const auto m = sim::fb::mode();
        auto expected = [&](int x, int y) -> uint32_t {
            const bool inside = x >= px && x < px + w && y >= py && y < py + h;
            return inside ? pictureColour(x - px, y - py, tag) : 0u;
        };
        // The rows just outside the picture are read too, so a caller needs at least one free row
        // and column on every side. For 300 rows at 138 these are 0, 137, 138, 288, 437, 438 and
        // 575.
        const int rows[] = {0, py - 1, py, py + h / 2, py + h - 1, py + h, m.yres - 1};
        for (int y : rows)
            for (int x = 0; x < m.xres; ++x) ASSERT_EQ(sim::fb::pixel(x, y), expected(x, y)) << x << "," << y;
        const int cols[] = {0, px - 1, px, px + w / 2, px + w - 1, px + w, m.xres - 1};
        for (int x : cols)
            for (int y = 0; y < m.yres; ++y) ASSERT_EQ(sim::fb::pixel(x, y), expected(x, y)) << x << "," << y;
    }

    COrmelStbUtilities u;
};

// The offsets are (720 - 400) / 4 * 2 = 160 and (576 - 300) / 4 * 2 = 138. Both pictures have the
// same size, so only the tag in the blue byte shows that the second call chose the other file.
TEST_F(FirstImage, RestartPictureIsCentredOnAPalScreenAndTheStripsAreCleared) {
    makeScreen(720, 576, 32);
    savePicture("/FactorySettings/restart_application_PAL.png", 400, 300, 1);
    savePicture("/FactorySettings/boot_application_86_PAL.png", 400, 300, 2);
    ASSERT_EQ(u.showFirstImage(1), 0);
    expectPictureAt(160, 138, 400, 300, 1);
    EXPECT_EQ(devport::openSimulatedCount(), 0) << "the frame buffer is closed again";
    ASSERT_EQ(u.showFirstImage(0), 0);
    expectPictureAt(160, 138, 400, 300, 2);
}

TEST_F(FirstImage, HighDefinitionScreensUseThe720pPictures) {
    makeScreen(1280, 720, 32);
    savePicture("/FactorySettings/restart_application_720p.png", 640, 360, 3);
    savePicture("/FactorySettings/boot_application_86_720p.png", 200, 100, 4);
    // A decoy: choosing the PAL name by mistake would draw a picture of another size and tag.
    savePicture("/FactorySettings/restart_application_PAL.png", 400, 300, 1);
    ASSERT_EQ(u.showFirstImage(1), 0);
    expectPictureAt(320, 180, 640, 360, 3);
    // The second picture is smaller, so this also proves that the strips wipe what is left of the
    // 640x360 one.
    ASSERT_EQ(u.showFirstImage(0), 0);
    expectPictureAt(540, 310, 200, 100, 4);
}

TEST_F(FirstImage, SixteenBitScreensGetTheirOwnPixelFormat) {
    makeScreen(720, 576, 16);
    // The height shows the rounding to even: (576 - 2) / 4 is 143, doubled 286, where exact
    // centring would give 287.
    savePicture("/FactorySettings/boot_application_86_PAL.png", 4, 2, 0xF8);
    ASSERT_EQ(u.showFirstImage(0), 0);
    // A 4x2 picture lands at (358, 286), in RGB565.
    for (int y = 285; y <= 288; ++y)
        for (int x = 357; x <= 362; ++x) {
            const bool inside = x >= 358 && x < 362 && y >= 286 && y < 288;
            const uint32_t want =
                inside ? phStbImage_convertPixel(phStbImage_GfxMode_RGB565, pictureColour(x - 358, y - 286, 0xF8)) : 0u;
            ASSERT_EQ(sim::fb::pixel(x, y), want) << x << "," << y;
        }
    EXPECT_EQ(sim::fb::pixel(0, 0), 0u);
}

TEST_F(FirstImage, PaletteScreensGoThroughTheColourMapCallback) {
    makeScreen(720, 576, 8);
    savePicture("/FactorySettings/boot_application_86_PAL.png", 4, 2, 0x33);
    // The child's standard output is captured to count callback calls: one C for each of the 4 x 2
    // pixels. Clearing the strips converts its colour without the callback and adds none. The
    // pixels drawn in the child are read back here afterwards.
    auto r = test::runInChild([&] { return u.showFirstImage(0); });
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "CCCCCCCC");
    // The callback returns its argument, so the index is the blue byte (the tag).
    EXPECT_EQ(sim::fb::pixel(358, 287), 0x33u);
    EXPECT_EQ(sim::fb::pixel(0, 0), 0u);
}

TEST_F(FirstImage, TheBoxRootsOwnPicturesShowOnAHighDefinitionScreen) {
    // The stb-root program fills this test's root with its pictures, so their colours are unknown
    // here and only alpha is checked inside the edges.
    const auto laid = test::runProcess({test::buildPath("platform/boxroot/stb-root"), "--root", rootDir()});
    ASSERT_EQ(laid.exitStatus, 0) << laid.err;
    makeScreen(1280, 720, 32);
    ASSERT_EQ(u.showFirstImage(1), 0);
    // The 640x360 restart picture: opaque inside, the strips around it black.
    EXPECT_EQ(sim::fb::pixel(320, 180) >> 24, 0xFFu);
    EXPECT_EQ(sim::fb::pixel(959, 539) >> 24, 0xFFu);
    EXPECT_EQ(sim::fb::pixel(319, 180), 0u);
    EXPECT_EQ(sim::fb::pixel(960, 539), 0u);
    EXPECT_EQ(sim::fb::pixel(640, 179), 0u);
    EXPECT_EQ(sim::fb::pixel(640, 540), 0u);
}

TEST_F(FirstImage, MissingFrameBufferOrPictureGivesMinusOne) {
    sim::fb::remove();
    EXPECT_EQ(u.showFirstImage(1), -1);
    makeScreen(720, 576, 32);
    // The dimensions are read before the strips are cleared, so a missing picture leaves the 0x5A
    // fill untouched.
    EXPECT_EQ(u.showFirstImage(1), -1) << "no picture";
    EXPECT_EQ(devport::openSimulatedCount(), 0);
    EXPECT_EQ(sim::fb::pixel(0, 0), 0x5A5A5A5Au) << "nothing drawn";
}

TEST_F(FirstImage, PixelModesFollowTheScreenInformation) {
    fb_var_screeninfo v{};
    struct Case {
        unsigned bpp, green;
        int mode;
    } cases[] = {{32, 8, 4}, {16, 4, 3}, {16, 5, 2}, {16, 6, 1}, {8, 8, 0}, {24, 8, 0}};
    for (const Case& c : cases) {
        v.bits_per_pixel = c.bpp;
        v.green.length = c.green;
        EXPECT_EQ(COrmelStbUtilities::getMode(v), c.mode) << c.bpp << "/" << c.green;
    }
}

}  // namespace
