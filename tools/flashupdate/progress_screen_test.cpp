// The progress screen on real DirectFB (the chip's system), looked at pixel by pixel.
#include "progress_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/box_root_test.h"
#include "dfb/dfb_setup.h"
#include "testing/pictures.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

// The bar colours below repeat the private constants of the screen's code and must change with
// them. They are compared exactly, whereas pictures go through nearColour because they are decoded
// and scaled first.
constexpr std::uint32_t kPicture = 0xFF204060;
using stb::test::nearColour;
constexpr std::uint32_t kUpperBar = 0xFF2F3F46;
constexpr std::uint32_t kLowerBar = 0xFF101F2C;
constexpr std::uint32_t kBlack = 0xFF000000;

// Gives each test a box root for its pictures and a screen of a chosen size, and reads pixels back
// from the primary surface.
class ProgressScreen : public stb::test::BoxRootTest {
protected:
    void TearDown() override {
        // Runs even when a test failed early; the screen's state is process-wide and would
        // otherwise leak into the next test.
        osd_release();
        ::unsetenv("STB_DFB_MODE");
        BoxRootTest::TearDown();
    }
    // The picture is 64 by 36, so a 1280 by 720 screen has to stretch it 20 times each way. One
    // colour makes any uncovered point a valid probe.
    void makePicture(const std::string& name, std::uint32_t rgb) {
        ASSERT_TRUE(stb::test::makeSolidPng(hostPath("/FactorySettings/" + name), rgb, 64, 36));
    }
    // The mode must be in the environment before osd_init opens DirectFB. Pictures are made before
    // this call as well, since osd_init draws the first one.
    bool start(const char* mode) {
        ::setenv("STB_DFB_MODE", mode, 1);
        return osd_init();
    }
    static std::uint32_t pixel(int x, int y) {
        IDirectFBSurface* s = osd_surface();
        void* data = nullptr;
        int pitch = 0;
        // Failure returns 0, which has no alpha and so equals none of the expected opaque colours.
        if (!s || s->Lock(s, DSLF_READ, &data, &pitch) != DFB_OK) return 0;
        // The pitch is in bytes, so it is divided by 4 to step rows of 32-bit pixels.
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
                // Equal channels rule out the upper bar's 2F3F46, and the 0x60 threshold rules out
                // black; the text colour 808080 passes both.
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
    // osd_init leaves its picture in the back buffer without flipping it.
    osd_flip();
    EXPECT_TRUE(nearColour(pixel(5, 5), kPicture));

    update_progress(3, 50);  // 441 pixels of 883
    EXPECT_EQ(pixel(186, 260), kUpperBar);
    // Column 186 + 440 is the last filled one and 441 the first still showing the picture.
    EXPECT_EQ(pixel(186 + 440, 260), kUpperBar);
    EXPECT_TRUE(nearColour(pixel(186 + 441, 260), kPicture));
    update_progress(4, 10);  // a smaller value leaves the rest filled
    EXPECT_EQ(pixel(186 + 440, 260), kUpperBar);
    update_progress(4, 0);
    EXPECT_EQ(pixel(186, 260), kBlack);
    // The bar's bottom right corner: 186 + 883 - 1 across and 257 + 21 - 1 down. This proves that
    // 0 blackens the full width.
    EXPECT_EQ(pixel(186 + 882, 277), kBlack);
    update_progress(4, 100);
    EXPECT_EQ(pixel(186 + 882, 277), kUpperBar);

    // 40 percent of 883 is 353 pixels, so column 186 + 400 lies beyond the filled part.
    update_overall_progress(40);
    EXPECT_EQ(pixel(186, 590), kLowerBar);
    EXPECT_TRUE(nearColour(pixel(186 + 400, 590), kPicture));

    progress_update_text = "user.fs";
    update_progress(4, 100);
    // Reset at once, because the global would caption bars in later tests too.
    progress_update_text = nullptr;
    EXPECT_TRUE(hasGrey(progress_rect));

    update_osd(1, "Rebooting 3");  // no such line
    EXPECT_TRUE(nearColour(pixel(400, 640), kPicture));
    update_osd(0, "Rebooting 3");
    // The band starts at 660 - 50 = 610 and is 60 rows high; 669 is its last row.
    EXPECT_EQ(pixel(190, 612), kBlack);
    EXPECT_EQ(pixel(190, 669), kBlack);
    EXPECT_TRUE(hasGrey({186, 620, 883, 45}));

    render_image_to_surface("missing.png");  // keeps what was shown
    // The lower bar was filled by the 40 percent call above; a failed load must not paint over it.
    EXPECT_EQ(pixel(186, 590), kLowerBar);
}

TEST_F(ProgressScreen, PalScreenUsesThePalLayoutAndPictures) {
    makePicture("boot_update_init_PAL.png", 0x806040);
    ASSERT_TRUE(start("720x576"));
    EXPECT_EQ(mode_hd, 0);
    osd_flip();
    // The picture was made from a colour without alpha, yet the surface pixel is expected to be
    // opaque.
    EXPECT_TRUE(nearColour(pixel(700, 10), 0xFF806040u));
    EXPECT_EQ(progress_rect.y, 205);
    EXPECT_EQ(overall_rect.w, 496);
    EXPECT_EQ(text_rect.y, 511);
    update_overall_progress(100);
    // The last column and row of the PAL lower bar: 463 + 17 - 1 = 479.
    EXPECT_EQ(pixel(105 + 495, 479), kLowerBar);
    update_osd(0, "Rebooting 1");  // the status band (461 to 521) reaches over the lower bar
    EXPECT_EQ(pixel(105 + 495, 470), kBlack);
}

TEST_F(ProgressScreen, AWideScreenThatIsNot720pTakesThePalLayout) {
    // No picture was made here, so this also shows that osd_init succeeds when its first picture
    // is missing.
    ASSERT_TRUE(start("1920x1080"));
    EXPECT_EQ(mode_hd, 0);
    EXPECT_EQ(text_rect.y, 463 + (1080 - 480) / 2);
}

// The progress screen on the chip's own DirectFB system: its analogue mixer and encoder
// are found by name, read back through plain DirectFB calls.
class ProgressScreenOnTheChip : public ProgressScreen {
protected:
    // Holds its own DirectFB and screen interfaces, so a test can read the encoders before
    // osd_init changes them and again afterwards.
    void SetUp() override {
        ProgressScreen::SetUp();
        ::setenv("STB_DFB_MODE", "1280x720", 1);
        // DirectFB keeps one main interface per process: osd_init gets this one.
        ASSERT_EQ(stb::dfb::create(&dfb_), DFB_OK);
        ASSERT_STREQ(stb::dfb::systemName(), "chip");
        ASSERT_EQ(dfb_->GetScreen(dfb_, DSCID_PRIMARY, &screen_), DFB_OK);
    }
    void TearDown() override {
        // The screen's references go before this fixture's own. The base TearDown calls
        // osd_release once more, which then finds only null pointers. The null checks cover a
        // SetUp that stopped halfway.
        osd_release();
        if (screen_) screen_->Release(screen_);
        if (dfb_) dfb_->Release(dfb_);
        ProgressScreen::TearDown();
    }
    // Looks names up independently of the code under test, also taking the first match; -1 means
    // none, which the test rejects before using the index.
    int indexNamed(bool mixer, const char* name) {
        DFBScreenDescription sd{};
        screen_->GetDescription(screen_, &sd);
        if (mixer) {
            std::vector<DFBScreenMixerDescription> d(size_t(sd.mixers));
            screen_->GetMixerDescriptions(screen_, d.data());
            for (int i = 0; i < sd.mixers; ++i)
                if (std::string(d[size_t(i)].name) == name) return i;
        } else {
            std::vector<DFBScreenEncoderDescription> d(size_t(sd.encoders));
            screen_->GetEncoderDescriptions(screen_, d.data());
            for (int i = 0; i < sd.encoders; ++i)
                if (std::string(d[size_t(i)].name) == name) return i;
        }
        return -1;
    }
    IDirectFB* dfb_ = nullptr;
    IDirectFBScreen* screen_ = nullptr;
};

TEST_F(ProgressScreenOnTheChip, TheAnalogMixerShowsOnlyTheOsdAndTheAnalogEncoderIsSetToPal) {
    const int mixer = indexNamed(true, "Mixer (Analog)");
    const int analog = indexNamed(false, "phStbVo Vdenc");
    ASSERT_GE(mixer, 0);
    ASSERT_GE(analog, 0);
    // Encoder 0 is sampled before osd_init so that the comparison at the end can show it was not
    // touched.
    DFBScreenEncoderConfig hdmiBefore{};
    ASSERT_EQ(screen_->GetEncoderConfiguration(screen_, 0, &hdmiBefore), DFB_OK);

    ASSERT_TRUE(osd_init());
    EXPECT_EQ(mode_hd, 1);

    DFBScreenMixerConfig m{};
    ASSERT_EQ(screen_->GetMixerConfiguration(screen_, mixer, &m), DFB_OK);
    EXPECT_EQ(m.tree, DSMT_SUB_LAYERS);
    EXPECT_TRUE(DFB_DISPLAYLAYER_IDS_HAVE(m.layers, 0));
    // Layer 0 is the OSD one here; ids 1 to 3 must have been taken off the analog mixer.
    for (int id = 1; id < 4; ++id) EXPECT_FALSE(DFB_DISPLAYLAYER_IDS_HAVE(m.layers, id)) << id;

    DFBScreenEncoderConfig e{};
    ASSERT_EQ(screen_->GetEncoderConfiguration(screen_, analog, &e), DFB_OK);
    EXPECT_EQ(e.tv_standard, DSETV_PAL_BG);
    EXPECT_EQ(e.mixer, mixer);
    // Component first, then SCART: the last one stays.
    EXPECT_EQ(e.out_signals, DSOS_CVBS);
    EXPECT_EQ(e.out_connectors, DSOC_SCART);

    DFBScreenEncoderConfig hdmiAfter{};
    ASSERT_EQ(screen_->GetEncoderConfiguration(screen_, 0, &hdmiAfter), DFB_OK);
    EXPECT_EQ(hdmiAfter.tv_standard, hdmiBefore.tv_standard) << "the HDMI encoder is left as it was";
    EXPECT_EQ(hdmiAfter.out_signals, hdmiBefore.out_signals);
}

// The pictures stb-root lays are the ones the screen shows; a missing one is named.
TEST_F(ProgressScreen, ShowsTheFactoryPicturesAndNamesAMissingOne) {
    // Must run before start, since osd_init already looks for its first picture in the root that
    // this tool fills.
    const auto laid = stb::test::runProcess({stb::test::buildPath("platform/boxroot/stb-root"), "--root", rootDir()});
    ASSERT_EQ(laid.exitStatus, 0) << stb::test::describe(laid);
    // Capturing begins before osd_init, so a complaint about the first picture would be caught by
    // the check below.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(start("720x576"));
    // A point of the chip that the kernel picture fills and the file-system picture
    // stripes; the power-off picture has no chip.
    std::vector<std::uint32_t> seen;
    for (const char* name : {"boot_update_kern_68_PAL_prj.png", "boot_update_filesys_86_PAL_prj.png",
                             "boot_poweroff_PAL.png"}) {
        render_image_to_surface(name);
        osd_flip();
        seen.push_back(pixel(360, 351));
        // Also catches a failed read, since pixel then returns 0.
        EXPECT_EQ(seen.back() >> 24, 0xFFu) << name;
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    render_image_to_surface("boot_update_none.png");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("boot_update_init"), std::string::npos) << err;
    EXPECT_NE(err.find("/FactorySettings/boot_update_none.png: IDirectFB::CreateImageProvider() failed"),
              std::string::npos)
        << err;
}

}  // namespace
