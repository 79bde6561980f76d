// The progress screen on real DirectFB (the chip's system), looked at pixel by pixel.
#include "progress_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/box_root_test.h"
#include "testing/pictures.h"

namespace {

constexpr std::uint32_t kPicture = 0xFF204060;
using stb::test::nearColour;
constexpr std::uint32_t kUpperBar = 0xFF2F3F46;
constexpr std::uint32_t kLowerBar = 0xFF101F2C;
constexpr std::uint32_t kBlack = 0xFF000000;

class ProgressScreen : public stb::test::BoxRootTest {
protected:
    void TearDown() override {
        osd_release();
        ::unsetenv("STB_DFB_MODE");
        BoxRootTest::TearDown();
    }
    void makePicture(const std::string& name, std::uint32_t rgb) {
        ASSERT_TRUE(stb::test::makeSolidPng(hostPath("/FactorySettings/" + name), rgb, 64, 36));
    }
    bool start(const char* mode) {
        ::setenv("STB_DFB_MODE", mode, 1);
        return osd_init();
    }
    static std::uint32_t pixel(int x, int y) {
        IDirectFBSurface* s = osd_surface();
        void* data = nullptr;
        int pitch = 0;
        if (!s || s->Lock(s, DSLF_READ, &data, &pitch) != DFB_OK) return 0;
        const std::uint32_t v = static_cast<const std::uint32_t*>(data)[y * (pitch / 4) + x];
        s->Unlock(s);
        return v;
    }
    // True when some pixel of the rectangle is grey (the caption's or status text's colour).
    static bool hasGrey(const osd_rect& r) {
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) {
                const std::uint32_t p = pixel(x, y);
                const int red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
                if (red > 0x60 && red == green && green == blue) return true;
            }
        return false;
    }
};

TEST_F(ProgressScreen, HdScreenDrawsTheBarsOverThePicture) {
    makePicture("boot_update_init_720p.png", kPicture);
    ASSERT_TRUE(start("1280x720"));
    EXPECT_EQ(mode_hd, 1);
    EXPECT_EQ(progress_rect.x, 186);
    EXPECT_EQ(progress_rect.w, 883);
    EXPECT_EQ(overall_rect.y, 579);
    EXPECT_EQ(text_rect.y, 660);
    osd_flip();
    EXPECT_TRUE(nearColour(pixel(5, 5), kPicture));

    update_progress(3, 50);  // 441 pixels of 883
    EXPECT_EQ(pixel(186, 260), kUpperBar);
    EXPECT_EQ(pixel(186 + 440, 260), kUpperBar);
    EXPECT_TRUE(nearColour(pixel(186 + 441, 260), kPicture));
    update_progress(4, 10);  // a smaller value leaves the rest filled
    EXPECT_EQ(pixel(186 + 440, 260), kUpperBar);
    update_progress(4, 0);
    EXPECT_EQ(pixel(186, 260), kBlack);
    EXPECT_EQ(pixel(186 + 882, 277), kBlack);
    update_progress(4, 100);
    EXPECT_EQ(pixel(186 + 882, 277), kUpperBar);

    update_overall_progress(40);
    EXPECT_EQ(pixel(186, 590), kLowerBar);
    EXPECT_TRUE(nearColour(pixel(186 + 400, 590), kPicture));

    progress_update_text = "user.fs";
    update_progress(4, 100);
    progress_update_text = nullptr;
    EXPECT_TRUE(hasGrey(progress_rect));

    update_osd(1, "Rebooting 3");  // no such line
    EXPECT_TRUE(nearColour(pixel(400, 640), kPicture));
    update_osd(0, "Rebooting 3");
    EXPECT_EQ(pixel(190, 612), kBlack);
    EXPECT_EQ(pixel(190, 669), kBlack);
    EXPECT_TRUE(hasGrey({186, 620, 883, 45}));

    render_image_to_surface("missing.png");  // keeps what was shown
    EXPECT_EQ(pixel(186, 590), kLowerBar);
}

TEST_F(ProgressScreen, PalScreenUsesThePalLayoutAndPictures) {
    makePicture("boot_update_init_PAL.png", 0x806040);
    ASSERT_TRUE(start("720x576"));
    EXPECT_EQ(mode_hd, 0);
    osd_flip();
    EXPECT_TRUE(nearColour(pixel(700, 10), 0xFF806040u));
    EXPECT_EQ(progress_rect.y, 205);
    EXPECT_EQ(overall_rect.w, 496);
    EXPECT_EQ(text_rect.y, 511);
    update_overall_progress(100);
    EXPECT_EQ(pixel(105 + 495, 479), kLowerBar);
    update_osd(0, "Rebooting 1");  // the status band (461 to 521) reaches over the lower bar
    EXPECT_EQ(pixel(105 + 495, 470), kBlack);
}

TEST_F(ProgressScreen, AWideScreenThatIsNot720pTakesThePalLayout) {
    ASSERT_TRUE(start("1920x1080"));
    EXPECT_EQ(mode_hd, 0);
    EXPECT_EQ(text_rect.y, 463 + (1080 - 480) / 2);
}

}  // namespace
