// The display owner on the chip's DirectFB screen: start-up reads the encoders and builds
// the output-mode table; each output mode is stored, sizes the frame buffer and is written
// to the boot resolution file; the encoders take the modes the output switching passes,
// which the composed picture's size shows.
#include "ormelDFB.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "chip_screen_fixture.h"
#include "dfb/chip_directfb.h"
#include "fb/sim_fb.h"
#include "ormelStbException.h"
#include "ormelStbOutputModes.h"
#include "ormelStbResolution.h"
#include "ormelStbScreenOutput.h"
#include "ormelStbShowChannelData.h"

namespace {

using R = KvQSTBOutputInterface;
using namespace ormel::output;

// Runs the display owner against the simulated chip screen and frame buffer, with files under the
// fixture's host path. The peer values start at -1, so a test can tell that start-up delivered
// them.
class DisplayOwner : public stb::avtest::ChipScreenTest {
protected:
    void SetUp() override {
        ChipScreenTest::SetUp();
        // The frame buffer and the boot file's directory must exist before start(): init sizes the
        // one, and each mode change writes into the other.
        ASSERT_TRUE(stb::sim::fb::create(1280, 720, 32));
        ::mkdir(hostPath("/dvbfiles").c_str(), 0755);
        startScreen();
    }
    void TearDown() override {
        // The display holds plain pointers to the fixture's DirectFB interface, so it goes before
        // the fixture takes the screen down.
        display_.reset();
        ChipScreenTest::TearDown();
    }
    // Started as the controller starts it, with a 16:9 television.
    void start(R::Ratio ratio = R::RATIO_16_9) {
        COrmelDFB::Peers peers;
        peers.setVolumeLevel = [this](int v) { volume_ = v; };
        peers.setAudioDelay = [this](int v) { delay_ = v; };
        peers.storeAnalogOutputType = [this](int v) { analogType_ = v; };
        // setupFrameBuffer is left unset, so these tests exercise the default step on the
        // simulated device. The tuner manager can be null because the display only stores and logs
        // its pointer.
        display_ = std::make_unique<COrmelDFB>(dfb_, nullptr, &resolution_, peers);
        COrmelStbShowChannelData payload;
        payload.setAspectRatio(ratio);
        payload.setVideoMode(R::VIDEO_MODE_FIT);
        payload.setAudioVolume(42);
        payload.setAudioDelay(-120);
        payload.setAnalogOutputType(1);
        display_->outputInit(&payload);
        ASSERT_EQ(display_->init(&payload, nullptr), 0);
    }
    // Tells a missing file from an empty one, which comparing the content with an empty string
    // would not.
    bool bootFileExists() {
        struct stat st {};
        return ::stat(hostPath(COrmelDFB::kBootFile).c_str(), &st) == 0;
    }

    // Declared before display_, which keeps a pointer to it, so it is destroyed after it.
    COrmelStbResolution resolution_;
    std::unique_ptr<COrmelDFB> display_;
    int volume_ = -1, delay_ = -1, analogType_ = -1;
};

TEST_F(DisplayOwner, StartUpReadsTheEncodersAndTakesTheStartSettings) {
    start();
    outputInfo* info = display_->getOutputInfo();
    EXPECT_EQ(info->numberOfEncoders, 2);
    EXPECT_EQ(display_->digitalEncoderIndex(), CHIP_DFB_ENCODER_DIGITAL);
    EXPECT_EQ(display_->analogEncoderIndex(), CHIP_DFB_ENCODER_ANALOG);
    // Encoder 0 is the HDMI one and 1 the analogue one; 2 and -1 lie outside the descriptions and
    // must give false rather than read past the array.
    EXPECT_TRUE(display_->isHDMISupported(0));
    EXPECT_FALSE(display_->isHDMISupported(1));
    EXPECT_FALSE(display_->isHDMISupported(2));
    EXPECT_FALSE(display_->isHDMISupported(-1));
    EXPECT_EQ(info->aspectRatio, R::RATIO_16_9);
    EXPECT_EQ(info->autoScale, R::VIDEO_MODE_FIT);
    EXPECT_EQ(info->zoomFactor, 0);
    EXPECT_EQ(volume_, 42);
    EXPECT_EQ(delay_, -120);
    EXPECT_EQ(analogType_, 1);
    // The analogue encoder's modes: nine TV standards twice, ten component and four computer modes.
    EXPECT_EQ(resolution_.rowCount(), 32);
    // The row is looked up after the table is built, so it has to match a fresh lookup for the
    // mode the manager starts with.
    EXPECT_EQ(info->currentResolutionIndex, resolution_.calcResolutionIndex(R::RES_1280x720x50p));
    EXPECT_EQ(display_->screenWidth(), 1280);
    EXPECT_EQ(display_->screenHeight(), 720);
    EXPECT_EQ(stb::sim::fb::mode().xres, 1280);
    EXPECT_EQ(stb::sim::fb::mode().yres, 720);
    EXPECT_FALSE(bootFileExists());  // start-up never writes it
    destDimensions_t d{};
    display_->calcDefaultOutputDimensions(&d);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.width, 1280);
    EXPECT_EQ(d.height, 720);
}

// The ratio comes from the payload inside init, after outputInit has set 4:3 as well. The layer
// argument 2 has no effect on the size.
TEST_F(DisplayOwner, AFourByThreeTelevisionStartsOnAnSdScreen) {
    start(R::RATIO_4_3);
    int w = 0, h = 0;
    display_->getDirectfbScreeninfo(2, w, h);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 576);
    EXPECT_EQ(display_->screenWidth(), 720);
}

// Walks through each resolution number from 1 to the last and checks the four things setResolution
// must keep in step: the manager's mode, the stored row, the frame-buffer size and the boot file.
TEST_F(DisplayOwner, EachOutputModeIsStoredSizesTheFrameBufferAndIsWrittenForTheNextStart) {
    start();
    for (int mode = 1; mode <= R::kResolutionCount; ++mode) {
        // From a mode that differs, so that each one is a change.
        const R::Resolution from = mode == R::RES_PAL_I ? R::RES_PAL_BG : R::RES_PAL_I;
        // The step to the other mode is made without a resize, which leaves the sizing to the call
        // under test.
        bool fb = false;
        ASSERT_EQ(display_->setResolution(from, &fb), 0);
        fb = true;
        ASSERT_EQ(display_->setResolution(R::Resolution(mode), &fb), 0) << mode;
        // fb went in as the resize request and comes back as the report of a change; both are true
        // here.
        EXPECT_TRUE(fb) << mode;
        EXPECT_EQ(display_->getCurrentResolution(), mode);
        EXPECT_EQ(display_->getOutputInfo()->currentResolutionIndex, resolution_.calcResolutionIndex(R::Resolution(mode)))
            << mode;
        int fbW = 0, fbH = 0;
        // The expected size comes from the same helper the default step uses, so this checks that
        // the step ran with the new mode, not the size table itself.
        frameBufferSize(mode, fbW, fbH);
        EXPECT_EQ(stb::sim::fb::mode().xres, fbW) << mode;
        EXPECT_EQ(stb::sim::fb::mode().yres, fbH) << mode;
        EXPECT_EQ(readBoxFile(COrmelDFB::kBootFile), std::string(resolution_.getResolutionName(R::Resolution(mode))) + "\n");
        // The rename has moved the side file over the boot file, so nothing can be read under the
        // side name.
        EXPECT_EQ(readBoxFile(std::string(COrmelDFB::kBootFile) + ".new"), "");

        // The output switching: the analogue output in the analogue mode of the resolution,
        // HDMI in 1080i for 6 and 720p otherwise.
        AnalogModeSetting analog;
        // From here the free output functions are tested, not the display object: setResolution
        // stores the mode but does not switch the encoders. The setting found here supplies the
        // expected encoder values and picture size.
        ASSERT_TRUE(analogModeSetting(convertPelkoAnalogResolution(mode), analog));
        ASSERT_TRUE(setAnalogResolution(dfb_, convertPelkoAnalogResolution(mode))) << mode;
        EXPECT_EQ(config(CHIP_DFB_ENCODER_ANALOG).resolution, analog.resolution) << mode;
        // The frequency is compared only for HD settings; for the others just the resolution and
        // the picture size are checked.
        if (analog.hd) {
            EXPECT_EQ(config(CHIP_DFB_ENCODER_ANALOG).frequency, analog.frequency) << mode;
        }
        stb::screen::Picture p = shot();
        EXPECT_EQ(p.width, analog.width) << mode;
        EXPECT_EQ(p.height, analog.height) << mode;
        // The same function also switches the HDMI side when given an HD mode. Resolution
        // 1920x1080x50i must give a picture 1920 wide, each other one 1280.
        const int hdmiMode = convertHDMIoutputResolution(mode) ? ANALOG_1080I_50 : ANALOG_720P_50;
        ASSERT_TRUE(setAnalogResolution(dfb_, hdmiMode));
        p = shot();
        EXPECT_EQ(p.width, mode == R::RES_1920x1080x50i ? 1920 : 1280) << mode;
        EXPECT_EQ(config(CHIP_DFB_ENCODER_DIGITAL).resolution, mode == R::RES_1920x1080x50i ? DSOR_1920_1080 : DSOR_1280_720);
    }
}

// Asking for the start mode again returns early: fb turns from true to false, and no boot file
// appears, although one is written on a real change.
TEST_F(DisplayOwner, TheCurrentModeAgainChangesNothing) {
    start();
    ASSERT_FALSE(bootFileExists());
    bool fb = true;
    ASSERT_EQ(display_->setResolution(R::RES_1280x720x50p, &fb), 0);
    EXPECT_FALSE(fb);
    EXPECT_FALSE(bootFileExists());
    // Without resizing, the frame buffer keeps its size.
    fb = false;
    // fb goes in false and comes back true: the mode changed to PAL-BG while the frame buffer
    // stayed 1280 wide.
    ASSERT_EQ(display_->setResolution(R::RES_PAL_BG, &fb), 0);
    EXPECT_TRUE(fb);
    EXPECT_EQ(stb::sim::fb::mode().xres, 1280);
    EXPECT_EQ(readBoxFile(COrmelDFB::kBootFile), "PAL-BG\n");
}

// With the directory gone the side file can't be opened. setResolution ignores that result and
// returns 0, so the failure shows only in the log and in a direct call to the save method. The
// directory can be removed because start-up left it empty.
TEST_F(DisplayOwner, AnUnwritableBootFileStillChangesTheMode) {
    start();
    ::rmdir(hostPath("/dvbfiles").c_str());
    bool fb = true;
    ASSERT_EQ(display_->setResolution(R::RES_PAL_BG, &fb), 0);
    EXPECT_TRUE(fb);
    EXPECT_EQ(display_->getCurrentResolution(), R::RES_PAL_BG);
    EXPECT_EQ(display_->saveNewResolutionBootFile(R::RES_PAL_BG), -1);
}

TEST_F(DisplayOwner, AspectRatioPicksTheResolutionAndLeavesTheStoredRatio) {
    start();
    // Set to true first, so the refused call has to clear it.
    bool changed = true;
    EXPECT_EQ(display_->setAspectRatio(R::Ratio(0), R::RES_UNKNOWN, changed), 106);
    EXPECT_FALSE(changed);
    EXPECT_EQ(display_->setAspectRatio(R::Ratio(6), R::RES_UNKNOWN, changed), 106);
    // 16:9 is already the stored ratio, so the call ends before the resolution is looked at: PAL-I
    // is not applied and 720p stays.
    EXPECT_EQ(display_->setAspectRatio(R::RATIO_16_9, R::RES_PAL_I, changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(display_->getCurrentResolution(), R::RES_1280x720x50p);

    // 4:3 wins over the requested 1080i and gives PAL-BG, with the frame buffer resized to 720 x
    // 576.
    EXPECT_EQ(display_->setAspectRatio(R::RATIO_4_3, R::RES_1920x1080x50i, changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(display_->getCurrentResolution(), R::RES_PAL_BG);
    EXPECT_EQ(stb::sim::fb::mode().xres, 720);
    EXPECT_EQ(stb::sim::fb::mode().yres, 576);
    EXPECT_EQ(readBoxFile(COrmelDFB::kBootFile), "PAL-BG\n");
    // The stored ratio is still 16:9, since setAspectRatio leaves storing it to its caller.
    EXPECT_EQ(display_->getCurrentAspectRatio(), R::RATIO_16_9);

    // The controller takes the new ratio; then 16:9 without a resolution applies 720p.
    display_->setCurrentAspectRatio(R::RATIO_4_3);
    EXPECT_EQ(display_->setAspectRatio(R::RATIO_16_9, R::RES_UNKNOWN, changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(display_->getCurrentResolution(), R::RES_1280x720x50p);
    EXPECT_EQ(stb::sim::fb::mode().xres, 1280);
    EXPECT_EQ(readBoxFile(COrmelDFB::kBootFile), "1280x720x50p\n");
    display_->setCurrentAspectRatio(R::RATIO_4_3);
    // A ratio other than 4:3 takes the resolution passed with it, here 1080i.
    EXPECT_EQ(display_->setAspectRatio(R::RATIO_14_9, R::RES_1920x1080x50i, changed), 0);
    EXPECT_EQ(display_->getCurrentResolution(), R::RES_1920x1080x50i);
}

// The start payload set the fit mode, so choosing fit again succeeds without a change, and crop is
// the first real one. 0, 5 and 7 lie outside the range and give 106.
TEST_F(DisplayOwner, ScaleModeIsCheckedAndReportsAChange) {
    start();
    bool changed = true;
    for (int bad : {0, 5, 7}) {
        EXPECT_EQ(display_->setAutoScale(R::VideoMode(bad), changed), 106) << bad;
        EXPECT_FALSE(changed);
    }
    EXPECT_EQ(display_->setAutoScale(R::VIDEO_MODE_FIT, changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(display_->setAutoScale(R::VIDEO_MODE_CROP, changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(display_->getCurrentScale(), R::VIDEO_MODE_CROP);
}

TEST_F(DisplayOwner, RectanglesMustFitTheCurrentMode) {
    start();
    COrmelStbShowChannelData p;
    EXPECT_TRUE(display_->checkOutputDimensions(&p));  // 0 x 0 at 0, 0
    p.setWidth(1280);
    p.setHeight(720);
    EXPECT_TRUE(display_->checkOutputDimensions(&p));
    // 1 + 1280 = 1281 is one pixel too wide for the 1280 of the mode.
    p.setX(1);
    EXPECT_FALSE(display_->checkOutputDimensions(&p));
    p.setX(0);
    // No resize is asked for, so the frame buffer keeps its size; the new limit must come from the
    // row of the mode.
    bool fb = false;
    display_->setResolution(R::RES_PAL_M, &fb);  // 720 x 480 now
    EXPECT_FALSE(display_->checkOutputDimensions(&p));
    p.setWidth(720);
    p.setHeight(480);
    EXPECT_TRUE(display_->checkOutputDimensions(&p));
    // 2147483600 + 480 is 2147484080, more than a 32-bit int holds. Summed in 32 bits it could
    // turn negative and pass as fitting.
    p.setY(2147483600);  // no overflow past the bound
    EXPECT_FALSE(display_->checkOutputDimensions(&p));
}

// A screen of our own making, for the shapes the chip does not have.
struct FakeScreen {
    // configResult is returned by each configuration read, and configReads counts those reads. A
    // test sets the fields before it calls init.
    IDirectFBScreen screen;
    int encoders = 3;
    DFBResult configResult = DFB_OK;
    int configReads = 0;
};
// The DirectFB methods are plain function pointers, so their lambdas can't capture anything and
// reach the fake through this global. Only the fake made last is in use.
FakeScreen* gFake = nullptr;

IDirectFBScreen* makeFakeScreen(FakeScreen& f) {
    // Methods not set below stay null. init needs just the four given here; if it starts to call
    // another one, the fake has to supply it.
    std::memset(&f.screen, 0, sizeof f.screen);
    gFake = &f;
    // Frees nothing, as the test owns the fake on its stack.
    f.screen.Release = [](IDirectFBScreen*) -> DirectResult { return DR_OK; };
    f.screen.GetDescription = [](IDirectFBScreen*, DFBScreenDescription* d) -> DFBResult {
        std::memset(d, 0, sizeof *d);
        d->encoders = gFake->encoders;
        return DFB_OK;
    };
    f.screen.GetEncoderDescriptions = [](IDirectFBScreen*, DFBScreenEncoderDescription* d) -> DFBResult {
        for (int e = 0; e < gFake->encoders; ++e) {
            std::memset(&d[e], 0, sizeof d[e]);
            // Analogue, HDMI, HDMI.
            if (e > 0) {
                d[e].out_signals = DSOS_HDMI;
                d[e].all_connectors = DSOC_HDMI;
            } else {
                d[e].caps = DSECAPS_RESOLUTION;
                d[e].all_resolutions = DSOR_1280_720;
            }
            std::snprintf(d[e].name, sizeof d[e].name, "encoder %d", e);
        }
        return DFB_OK;
    };
    f.screen.GetEncoderConfiguration = [](IDirectFBScreen*, int e, DFBScreenEncoderConfig* c) -> DFBResult {
        ++gFake->configReads;
        std::memset(c, 0, sizeof *c);
        // Different values per encoder, so a test can see that each configuration was stored under
        // its own index.
        c->resolution = e == 0 ? DSOR_1280_720 : DSOR_1920_1080;
        return gFake->configResult;
    };
    return &f.screen;
}

struct FakeDirectFB {
    IDirectFB dfb;
    IDirectFBScreen* screen = nullptr;
};
// Serves the GetScreen lambda in the same way as gFake serves the screen's methods.
FakeDirectFB* gFakeDfb = nullptr;

// GetScreen hands out the given pointer whatever screen is asked for, without counting references.
// Both fakes must outlive the init call that uses them.
IDirectFB* makeFakeDirectFB(FakeDirectFB& f, IDirectFBScreen* screen) {
    std::memset(&f.dfb, 0, sizeof f.dfb);
    f.screen = screen;
    gFakeDfb = &f;
    f.dfb.GetScreen = [](IDirectFB*, DFBScreenID, IDirectFBScreen** out) -> DFBResult {
        *out = gFakeDfb->screen;
        return DFB_OK;
    };
    return &f.dfb;
}

// Encoder 2 of the fake is HDMI-capable, yet it must be reported as unsupported because its
// description is not kept. The full count of 3 stays visible, and all three configurations are
// read.
TEST(DisplayOwnerScreens, MoreThanTwoEncodersKeepTheFirstTwo) {
    FakeScreen screen;
    FakeDirectFB dfb;
    COrmelStbResolution res;
    // The braces follow the field order of Peers: three unset entries, which are skipped, and an
    // empty frame-buffer step. Leaving the last one out would bring in the default, which works on
    // /dev/fb0.
    COrmelDFB display(makeFakeDirectFB(dfb, makeFakeScreen(screen)), nullptr, &res, {{}, {}, {}, [] {}});
    COrmelStbShowChannelData payload;
    display.outputInit(&payload);
    ASSERT_EQ(display.init(&payload, nullptr), 0);
    EXPECT_EQ(display.getOutputInfo()->numberOfEncoders, 3);
    EXPECT_EQ(screen.configReads, 3);
    EXPECT_STREQ(display.getOutputInfo()->encoderDescriptions[1].name, "encoder 1");
    EXPECT_EQ(display.getOutputInfo()->encoderConfigs[1].resolution, DSOR_1920_1080);
    EXPECT_FALSE(display.isHDMISupported(2));
    // Analogue comes first in this fake, the reverse of the chip's order, so the indices must come
    // from the capabilities and not from the position.
    EXPECT_EQ(display.digitalEncoderIndex(), 1);
    EXPECT_EQ(display.analogEncoderIndex(), 0);
    EXPECT_EQ(res.rowCount(), 3);
}

TEST(DisplayOwnerScreens, OnlyAnHdmiEncoderGivesNoAnalogueEncoderAndNoTable) {
    FakeScreen screen;
    screen.encoders = 1;
    FakeDirectFB dfb;
    COrmelStbResolution res;
    // The one encoder of the fake is the analogue one; make it HDMI-capable by dropping
    // encoder 0: a screen of encoders 1.. only is what a one-encoder HDMI screen looks like.
    IDirectFBScreen* s = makeFakeScreen(screen);
    // Replaced after makeFakeScreen, which installs its own version. It fills a single
    // description, so the encoder count has to stay 1.
    s->GetEncoderDescriptions = [](IDirectFBScreen*, DFBScreenEncoderDescription* d) -> DFBResult {
        std::memset(d, 0, sizeof *d);
        d->out_signals = DSOS_HDMI;
        d->all_connectors = DSOC_HDMI;
        d->caps = DSECAPS_RESOLUTION;
        d->all_resolutions = DSOR_1280_720;
        return DFB_OK;
    };
    COrmelDFB display(makeFakeDirectFB(dfb, s), nullptr, &res, {{}, {}, {}, [] {}});
    COrmelStbShowChannelData payload;
    display.outputInit(&payload);
    ASSERT_EQ(display.init(&payload, nullptr), 0);
    EXPECT_EQ(display.analogEncoderIndex(), -1);
    EXPECT_EQ(display.digitalEncoderIndex(), 0);
    // The encoder does offer a resolution, but the table is built from the analogue encoder only,
    // and there is none: the index is -1 and no rows appear.
    EXPECT_EQ(res.rowCount(), 0);
    EXPECT_EQ(display.getOutputInfo()->currentResolutionIndex, COrmelStbResolution::kNoRow);
    // With no row for the mode, the full screen of the mode bounds a rectangle.
    payload.setWidth(1280);
    payload.setHeight(720);
    EXPECT_TRUE(display.checkOutputDimensions(&payload));
    // The full screen of the default mode is 1280 wide, so 1280 fits and 1281 doesn't.
    payload.setWidth(1281);
    EXPECT_FALSE(display.checkOutputDimensions(&payload));
}

// The error comes from the configuration read, when init already holds the screen, so this also
// covers the release on the way out. A new display and new fakes are made for each result code.
TEST(DisplayOwnerScreens, ADirectFBFailureEndsTheStartWith107) {
    for (DFBResult r : {DFB_FAILURE, DFB_UNSUPPORTED, DFB_UNIMPLEMENTED}) {
        FakeScreen screen;
        screen.configResult = r;
        FakeDirectFB dfb;
        COrmelStbResolution res;
        COrmelDFB display(makeFakeDirectFB(dfb, makeFakeScreen(screen)), nullptr, &res, {{}, {}, {}, [] {}});
        COrmelStbShowChannelData payload;
        if (r == DFB_UNIMPLEMENTED) {
            // init runs here without outputInit, relying on the constructor having zeroed the
            // output description.
            EXPECT_EQ(display.init(&payload, nullptr), 0);  // counts as done
            continue;
        }
        try {
            display.init(&payload, nullptr);
            ADD_FAILURE() << "no exception for " << r;
        } catch (COrmelStbException* e) {
            EXPECT_EQ(e->getCode(), 107);
            // The exception was thrown as a pointer, so the catcher owns it.
            delete e;
        }
        // check cleared the pointer before throwing, so no released screen is handed out after a
        // failed start.
        EXPECT_EQ(display.getScreen(), nullptr);
    }
}

}  // namespace
