// The progress screen on real DirectFB (its dummy system), looked at pixel by pixel.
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

// The chip's screen, as its DirectFB system describes it: four named layers, a mixer and
// an encoder for each output, the analog ones second. DirectFB's dummy system has no
// mixers, so the screen is ours; the rest of DirectFB is real.
struct ChipScreen {
    static ChipScreen* self;
    IDirectFBScreen screen{};
    IDirectFBDisplayLayer layers[4]{};
    const char* layerNames[4] = {"FBDev Primary Layer [OSD]", "FBDev Primary Layer [Images]",
                                 "Primary Vid Layer [tmdlVss1]", "Secondary Vid Layer [tmdlVss2]"};
    DFBScreenMixerConfig mixers[2]{};
    std::vector<DFBScreenEncoderConfig> encoderConfigs[2];
    int mixerWrites[2] = {};
    int syncs[4] = {};
    int layerReleases[4] = {}, screenReleases = 0;

    ChipScreen() {
        self = this;
        screen.Release = [](IDirectFBScreen*) -> DirectResult { return ++self->screenReleases, DR_OK; };
        screen.GetDescription = [](IDirectFBScreen*, DFBScreenDescription* d) {
            *d = {};
            d->mixers = 2;
            d->encoders = 2;
            return DFB_OK;
        };
        screen.EnumDisplayLayers = [](IDirectFBScreen*, DFBDisplayLayerCallback cb, void* data) {
            for (int id = 0; id < 4; ++id) {
                DFBDisplayLayerDescription d{};
                std::snprintf(d.name, sizeof d.name, "%s", self->layerNames[id]);
                cb(DFBDisplayLayerID(id), d, data);
            }
            return DFB_OK;
        };
        screen.GetMixerDescriptions = [](IDirectFBScreen*, DFBScreenMixerDescription* d) {
            d[0] = {};
            d[1] = {};
            std::snprintf(d[0].name, sizeof d[0].name, "Mixer (HDMI)");
            std::snprintf(d[1].name, sizeof d[1].name, "Mixer (Analog)");
            return DFB_OK;
        };
        screen.GetEncoderDescriptions = [](IDirectFBScreen*, DFBScreenEncoderDescription* d) {
            d[0] = {};
            d[1] = {};
            std::snprintf(d[0].name, sizeof d[0].name, "HDMI Tx");
            std::snprintf(d[1].name, sizeof d[1].name, "phStbVo Vdenc");
            return DFB_OK;
        };
        screen.GetMixerConfiguration = [](IDirectFBScreen*, int mixer, DFBScreenMixerConfig* c) {
            *c = self->mixers[mixer];
            return DFB_OK;
        };
        screen.SetMixerConfiguration = [](IDirectFBScreen*, int mixer, const DFBScreenMixerConfig* c) {
            self->mixers[mixer] = *c;
            ++self->mixerWrites[mixer];
            return DFB_OK;
        };
        screen.SetEncoderConfiguration = [](IDirectFBScreen*, int encoder, const DFBScreenEncoderConfig* c) {
            self->encoderConfigs[encoder].push_back(*c);
            return DFB_OK;
        };
        for (int id = 0; id < 4; ++id) {
            layers[id].priv = reinterpret_cast<void*>(std::intptr_t(id));
            layers[id].WaitForSync = [](IDirectFBDisplayLayer* l) {
                return ++self->syncs[std::intptr_t(l->priv)], DFB_OK;
            };
            layers[id].Release = [](IDirectFBDisplayLayer* l) -> DirectResult {
                return ++self->layerReleases[std::intptr_t(l->priv)], DR_OK;
            };
        }
        // Both mixers show every layer before the updater starts.
        for (auto& m : mixers)
            for (int id = 0; id < 4; ++id) DFB_DISPLAYLAYER_IDS_ADD(m.layers, id);
    }
};
ChipScreen* ChipScreen::self = nullptr;

class ProgressScreenOnTheChip : public ProgressScreen {
protected:
    void SetUp() override {
        ProgressScreen::SetUp();
        ::setenv("STB_DFB_MODE", "1280x720", 1);
        // DirectFB keeps one main interface per process: osd_init gets this one, with the
        // chip's screen and layers in place of the dummy system's.
        ASSERT_EQ(stb::dfb::create(&dfb_), DFB_OK);
        getScreen_ = dfb_->GetScreen;
        getLayer_ = dfb_->GetDisplayLayer;
        dfb_->GetScreen = [](IDirectFB*, DFBScreenID, IDirectFBScreen** out) {
            *out = &ChipScreen::self->screen;
            return DFB_OK;
        };
        dfb_->GetDisplayLayer = [](IDirectFB*, DFBDisplayLayerID id, IDirectFBDisplayLayer** out) {
            if (id >= 4) return DFB_IDNOTFOUND;
            *out = &ChipScreen::self->layers[id];
            return DFB_OK;
        };
    }
    void TearDown() override {
        osd_release();
        if (dfb_) {
            dfb_->GetScreen = getScreen_;
            dfb_->GetDisplayLayer = getLayer_;
            dfb_->Release(dfb_);
        }
        ProgressScreen::TearDown();
    }
    ChipScreen chip_;
    IDirectFB* dfb_ = nullptr;
    decltype(IDirectFB::GetScreen) getScreen_ = nullptr;
    decltype(IDirectFB::GetDisplayLayer) getLayer_ = nullptr;
};

TEST_F(ProgressScreenOnTheChip, TheAnalogMixerShowsOnlyTheOsdAndTheAnalogEncoderIsSetToPal) {
    ASSERT_TRUE(osd_init());
    EXPECT_EQ(mode_hd, 1);

    const DFBScreenMixerConfig& analog = chip_.mixers[1];
    EXPECT_TRUE(DFB_DISPLAYLAYER_IDS_HAVE(analog.layers, 0));
    for (int id = 1; id < 4; ++id) EXPECT_FALSE(DFB_DISPLAYLAYER_IDS_HAVE(analog.layers, id)) << id;
    EXPECT_EQ(analog.flags, DFBScreenMixerConfigFlags(DSMCONF_TREE | DSMCONF_LAYERS));
    EXPECT_EQ(analog.tree, DSMT_SUB_LAYERS);
    EXPECT_EQ(chip_.mixerWrites[1], 4);  // one turn per held layer
    EXPECT_EQ(chip_.mixerWrites[0], 0) << "the HDMI mixer is left as it was";
    EXPECT_EQ(chip_.syncs[0], 1) << "the OSD is waited for once it is on";

    ASSERT_EQ(chip_.encoderConfigs[1].size(), 2u);
    EXPECT_TRUE(chip_.encoderConfigs[0].empty());
    for (const auto& c : chip_.encoderConfigs[1]) {
        EXPECT_EQ(c.flags, DFBScreenEncoderConfigFlags(DSECONF_TV_STANDARD | DSECONF_MIXER | DSECONF_OUT_SIGNALS |
                                                       DSECONF_CONNECTORS));
        EXPECT_EQ(c.tv_standard, DSETV_PAL_BG);
        EXPECT_EQ(c.mixer, 1);
    }
    EXPECT_EQ(chip_.encoderConfigs[1][0].out_signals, DSOS_YCBCR);
    EXPECT_EQ(chip_.encoderConfigs[1][0].out_connectors, DSOC_COMPONENT);
    EXPECT_EQ(chip_.encoderConfigs[1][1].out_signals, DSOS_CVBS);
    EXPECT_EQ(chip_.encoderConfigs[1][1].out_connectors, DSOC_SCART);

    osd_release();
    for (int id = 0; id < 4; ++id) EXPECT_EQ(chip_.layerReleases[id], 1) << id;
    EXPECT_EQ(chip_.screenReleases, 1);
}

// The pictures stb-root lays are the ones the screen shows; a missing one is named.
TEST_F(ProgressScreen, ShowsTheFactoryPicturesAndNamesAMissingOne) {
    const auto laid = stb::test::runProcess({stb::test::buildPath("platform/boxroot/stb-root"), "--root", rootDir()});
    ASSERT_EQ(laid.exitStatus, 0) << laid.err;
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
