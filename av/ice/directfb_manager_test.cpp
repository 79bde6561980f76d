// The DirectFB manager and the video functions on the chip's DirectFB system and its real
// video provider: the encoders and layers as the screen keeps them; each television
// service of the generated air started live through the front-end reader and adapter 1's
// feed, its picture on layer 2 compared with FFmpeg's decode and its sound in the WAV
// sink; the provider's event thread; and failed starts that answer 0, say why and leave
// nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "air/network_truth.h"
#include "boxroot/boxroot.h"
#include "devport/devport.h"
#include "dfb/dfb_setup.h"
#include "dvb/sim_dvb.h"
#include "ice/directfb_manager.h"
#include "ice/frontend_reader.h"
#include "ice/ice_audio.h"
#include "ice/ice_audio_state.h"
#include "ice/ice_config.h"
#include "ice/ice_hardware.h"
#include "ice/ice_test_support.h"
#include "ice/ice_video.h"
#include "ice/ice_video_state.h"
#include "ice/pid_filter.h"
#include "screen/picture_file.h"
#include "sound/alsa_setup.h"
#include "testing/box_root_test.h"
#include "videoprov/provider_harness.h"

namespace {

namespace sim = stb::sim::dvb;
namespace vt = stb::videoprov::test;
using stb::icetest::Held;
using stb::icetest::waitFor;

// DirectFB on the chip's system with the manager started on it.
class ManagerTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ::unsetenv("STB_DFB_SYSTEM");
    }
    void TearDown() override {
        if (started_) ICE_HardwareDestroy();
        ICE_SetDirectFBHooks(nullptr);
        ICE_AudioMixerClose();
        for (auto* l : osd_) l->Release(l);
        if (screen_) screen_->Release(screen_);
        if (dfb_) dfb_->Release(dfb_);
        if (fe_ >= 0) stb::devport::close(fe_);
        BoxRootTest::TearDown();
    }
    void startScreen(int w, int h) {
        ASSERT_EQ(stb::dfb::create(&dfb_, {w, h}), DFB_OK);
        ASSERT_STREQ(stb::dfb::systemName(), "chip");
        ASSERT_EQ(dfb_->GetScreen(dfb_, DSCID_PRIMARY, &screen_), DFB_OK);
    }
    // The manager alone (no DVB core).
    void startManager(int w = 1280, int h = 720) {
        startScreen(w, h);
        ASSERT_EQ(DirectFBManager_init(dfb_), 1);
        managerOnly_ = true;
    }
    DFBScreenEncoderConfig encoder(int e) {
        DFBScreenEncoderConfig c{};
        EXPECT_EQ(screen_->GetEncoderConfiguration(screen_, e, &c), DFB_OK);
        return c;
    }
    IDirectFB* dfb_ = nullptr;
    IDirectFBScreen* screen_ = nullptr;
    std::vector<IDirectFBDisplayLayer*> osd_;
    bool started_ = false, managerOnly_ = false;
    int fe_ = -1;
};

TEST_F(ManagerTest, EncodersGetTheResolutionsStandardsSignalsAndWssAsked) {
    startManager();
    EXPECT_EQ(DirectFBManager_InstanceSetup(), 1);
    // Both encoders: PAL I for interlaced 576 lines, digital otherwise.
    DirectFBManager_setScreenResolution(DFBM_BOTH_ENCODERS, DSOR_720_576, DSEF_50HZ, DSESM_INTERLACED);
    for (int e : {0, 1}) {
        EXPECT_EQ(encoder(e).resolution, DSOR_720_576);
        EXPECT_EQ(encoder(e).tv_standard, DSETV_PAL_I);
        EXPECT_EQ(encoder(e).frequency, DSEF_50HZ);
    }
    DirectFBManager_setScreenResolution(DFBM_BOTH_ENCODERS, DSOR_1280_720, DSEF_50HZ, DSESM_PROGRESSIVE);
    for (int e : {0, 1}) EXPECT_EQ(encoder(e).tv_standard, DSETV_DIGITAL);
    DFBScreenOutputResolution r{};
    ASSERT_EQ(DirectFBManager_getScreenResolution(DIGITAL_ENCODER, &r), DFB_OK);
    EXPECT_EQ(r, DSOR_1280_720);
    // The kit's frequency values from the device layer's mode table reach it by name.
    ICE_GetDirectFBHooks()->setScreenResolution(DFBM_BOTH_ENCODERS, DSOR_720_576, CHIP_KIT_DSEF_50HZ,
                                                DSESM_INTERLACED);
    EXPECT_EQ(encoder(ANALOG_ENCODER).frequency, DSEF_50HZ);

    // SCART aspect: 4:3, 16:9, and an unknown ratio signals 4:3.
    for (auto [ratio, blanking] : {std::pair{0, DSOSB_4x3}, {1, DSOSB_16x9}, {5, DSOSB_4x3}}) {
        DirectFBManager_SetVideoAspectRatio(ANALOG_ENCODER, ratio);
        EXPECT_EQ(encoder(ANALOG_ENCODER).slow_blanking, blanking) << ratio;
        EXPECT_EQ(encoder(ANALOG_ENCODER).out_connectors, DSOC_SCART | DSOC_SCART2);
    }
    struct Mode {
        int mode;
        DFBScreenOutputSignals signals;
        DFBScreenOutputConnectors connectors;
    };
    for (const Mode& m : {Mode{0, DSOS_RGB, DSOC_SCART}, Mode{1, DSOS_CVBS, DSOC_SCART}, Mode{2, DSOS_YC, DSOC_SCART},
                          Mode{3, DSOS_YCBCR, DSOC_COMPONENT}, Mode{9, DSOS_CVBS, DSOC_SCART}}) {
        DirectFBManager_SetVideoOutputMode(ANALOG_ENCODER, m.mode);
        EXPECT_EQ(encoder(ANALOG_ENCODER).out_signals, m.signals) << m.mode;
        EXPECT_EQ(encoder(ANALOG_ENCODER).out_connectors, m.connectors) << m.mode;
    }
    // TV standards: the table, and a mode outside it writes nothing.
    EXPECT_EQ(DirectFBManager_SetEncoderTVStandards(128), unsigned(DSETV_SECAM));
    EXPECT_EQ(encoder(ANALOG_ENCODER).tv_standard, DSETV_SECAM);
    EXPECT_EQ(DirectFBManager_SetEncoderTVStandards(4), 0u);
    EXPECT_EQ(encoder(ANALOG_ENCODER).tv_standard, DSETV_SECAM);
    unsigned modes = 0;
    DirectFBManager_GetEncoderTVStandards(&modes);
    EXPECT_EQ(modes, 1u | 2u | 8u | 16u | 32u | 128u);
    // WSS on every encoder.
    for (auto [code, value] : {std::pair{8, 0}, {1, 0x01}, {2, 0x02}, {11, 0x04}, {4, 0x08}, {13, 0x10}, {14, 0x20},
                               {7, 0x40}, {3, 0}}) {
        DirectFBManager_SetWSSAspectRatio(code);
        for (int e : {0, 1}) {
            const DFBScreenEncoderConfig c = encoder(e);
            EXPECT_EQ(chip_dfb_encoder_wss(&c).aspect_enable, 1);
            EXPECT_EQ(chip_dfb_encoder_wss(&c).aspect, value) << code;
        }
    }
    for (auto [code, value] : {std::pair{0, 0}, {1, 1}, {2, 2}, {3, 4}, {6, 0}}) {
        DirectFBManager_SetWSSSubtitles(code);
        const DFBScreenEncoderConfig c = encoder(ANALOG_ENCODER);
        EXPECT_EQ(chip_dfb_encoder_wss(&c).subtitle, value) << code;
        EXPECT_EQ(chip_dfb_encoder_wss(&c).aspect, 0);  // the aspect stays as set
    }
    void* one = mem_malloc(0);
    EXPECT_NE(one, nullptr);
    mem_free(one);
    EXPECT_EQ(mem_malloc(0x800001), nullptr);
    mem_free(nullptr);
    DirectFBManager_terminate();
    EXPECT_EQ(DirectFBManager_InstanceSetup(), 0);
}

TEST_F(ManagerTest, OnlyTheVideoLayersAreTouchedAndTheirSurfacesAreKept) {
    startManager();
    IDirectFBSurface* main = DirectFBManager_getSurface(0);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(DirectFBManager_getSurface(0), main);
    EXPECT_NE(DirectFBManager_getSurface(1), main);
    EXPECT_EQ(DirectFBManager_setOpacity(DFBM_LAYER_OSD, 0x80), DFB_OK);
    EXPECT_EQ(DirectFBManager_setLayerDepth(DFBM_LAYER_IMAGES, 3), DFB_OK);
    EXPECT_EQ(DirectFBManager_setDestinationRectangle(DFBM_LAYER_VIDEO, 100, 50, 640, 360), DFB_OK);
    EXPECT_EQ(DirectFBManager_setSourceRectangle(DFBM_LAYER_VIDEO, 0, 0, 1280, 720), DFB_OK);
    // A white main video surface, shown where the rectangle puts it; the OSD layers are
    // transparent here, so what shows around it is the black background.
    for (int id : {0, 1}) {
        IDirectFBDisplayLayer* l = nullptr;
        ASSERT_EQ(dfb_->GetDisplayLayer(dfb_, DFBDisplayLayerID(id), &l), DFB_OK);
        l->SetCooperativeLevel(l, DLSCL_EXCLUSIVE);
        l->SetOpacity(l, 0);
        osd_.push_back(l);
    }
    ASSERT_EQ(DirectFBManager_drawRectangle(main, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1280, 720), DFB_OK);
    main->Flip(main, nullptr, DSFLIP_NONE);
    ASSERT_EQ(DirectFBManager_setOpacity(DFBM_LAYER_VIDEO, 0xFF), DFB_OK);
    stb::screen::PictureReader reader;
    stb::screen::Picture p;
    const auto pixel = [&](int x, int y) { return p.pixels[size_t(y) * size_t(p.width) + size_t(x)] & 0xFFFFFFu; };
    ASSERT_TRUE(waitFor([&] {
        return reader.fetch(p, 20000) == stb::screen::ReadResult::Ok && p.width == 1280 && pixel(400, 200) == 0xFFFFFFu;
    })) << reader.path();
    EXPECT_EQ(pixel(50, 25), 0u);
    ASSERT_EQ(DirectFBManager_clearMainScreen(1280, 720), DFB_OK);
    main->Flip(main, nullptr, DSFLIP_NONE);
    EXPECT_TRUE(waitFor([&] { return reader.fetch(p, 20000) == stb::screen::ReadResult::Ok && pixel(400, 200) == 0; }));
    DirectFBManager_terminate();
}

// ---------------------------------------------------------------------------------------
// Live services

struct Service {
    const char* name;
    int channel;  // E-channel of the multiplex
    int videoPid, audioPid, streamType, audioType;
    int width, height;
};
void PrintTo(const Service& s, std::ostream* os) { *os << s.name; }

class LiveTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        ASSERT_EQ("", vt::generateAir(rootDir()));
        ASSERT_TRUE(stb::sound::setUpAlsa());
    }
    // The device layer started as the wrapper starts it, on a screen of w x h.
    void startBox(int w, int h) {
        startScreen(w, h);
        for (int id : {0, 1}) {
            IDirectFBDisplayLayer* l = nullptr;
            ASSERT_EQ(dfb_->GetDisplayLayer(dfb_, DFBDisplayLayerID(id), &l), DFB_OK);
            l->SetCooperativeLevel(l, DLSCL_EXCLUSIVE);
            l->SetOpacity(l, 0);
            osd_.push_back(l);
        }
        ICE_Config_SetVolumeControl(0);
        const ICE_AudioParams params{0};
        ASSERT_EQ(ICE_AudioInit(&params), 1);
        audio_ = ICE_AudioOpen(&params);
        DirectFBManager_installHooks();
        ASSERT_EQ(ICE_HardwareInit(dfb_), 1);
        started_ = true;
        ASSERT_EQ(ICE_VideoInit(0, 1), 1);
        video_ = ICE_VideoOpen(0, nullptr, nullptr);
        ASSERT_NE(video_, nullptr);
    }
    void tune(int channel) {
        fe_ = stb::devport::open("/dev/dvb/adapter0/frontend0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fe_, 0);
        dvb_frontend_parameters fp{};
        fp.frequency = stb::air::eChannelFrequency(channel);
        fp.u.ofdm.bandwidth = channel < 13 ? BANDWIDTH_7_MHZ : BANDWIDTH_8_MHZ;
        fp.u.ofdm.constellation = QAM_AUTO;
        fp.u.ofdm.code_rate_HP = fp.u.ofdm.code_rate_LP = FEC_AUTO;
        fp.u.ofdm.transmission_mode = TRANSMISSION_MODE_AUTO;
        fp.u.ofdm.guard_interval = GUARD_INTERVAL_AUTO;
        fp.u.ofdm.hierarchy_information = HIERARCHY_AUTO;
        ASSERT_EQ(stb::devport::ioctl(fe_, FE_SET_FRONTEND, &fp), 0);
        ASSERT_TRUE(sim::waitForStatus(0, FE_HAS_LOCK, true, std::chrono::seconds(60)));
    }
    // The PTS of the picture last shown, as the provider's event thread keeps it.
    static std::int64_t shownPts() {
        const ICE_Video& v = stb::ice::videoState();
        return std::int64_t(std::uint64_t(v.clock[1].load()) << 32 | v.clock[0].load());
    }

    ICE_AudioHandle* audio_ = nullptr;
    ICE_VideoHandle* video_ = nullptr;
};

// Waits (real time, only a bound against a hang) until the condition holds.
bool waitLong(const std::function<bool()>& pred) {
    for (int i = 0; i < 12000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

vt::Picture asPicture(const stb::screen::Picture& p) {
    vt::Picture out;
    out.width = p.width;
    out.height = p.height;
    out.pixels = p.pixels;
    return out;
}

class LiveService : public LiveTest, public ::testing::WithParamInterface<Service> {};

TEST_P(LiveService, PutsItsPictureOnLayerTwoAndItsSoundInTheSink) {
    const Service& s = GetParam();
    startBox(s.width, s.height);
    tune(s.channel);
    ICE_VideoSelectSource(video_, 0);
    ICE_AudioSelectSource(audio_, 0);
    ASSERT_EQ(ICE_VideoStart(video_, s.videoPid, s.streamType), 1);
    ASSERT_EQ(ICE_AudioStart(audio_, s.audioPid, nullptr, nullptr, s.audioType), 1);
    ASSERT_EQ(ICE_AudioVolume(audio_, 100), 1);
    ASSERT_EQ(ICE_VideoShow(video_), 1);
    EXPECT_EQ(DirectFBManager_InstanceSetup(), 2);

    // The layer's event thread, at its class + 1 where the host allows real-time priority.
    const std::string tid = stb::icetest::waitForThreadNamed("#$VPROV0");
    ASSERT_FALSE(tid.empty());
    sched_param sp{};
    const int policy = sched_getscheduler(std::atoi(tid.c_str()));
    ASSERT_EQ(sched_getparam(std::atoi(tid.c_str()), &sp), 0);
    if (policy == SCHED_FIFO) EXPECT_EQ(sp.sched_priority, 6);

    // Pictures are shown, and a quarter of a second of sound has reached the sink.
    ASSERT_TRUE(waitLong([] { return shownPts() != 0; })) << "no picture shown";
    ASSERT_TRUE(waitLong([&] { return readBoxFile("/sim/audio/out.wav").size() > 44u + 48000u; })) << "no sound";
    const std::string wav = readBoxFile("/sim/audio/out.wav");
    EXPECT_EQ(0, wav.compare(0, 4, "RIFF"));
    EXPECT_EQ(2, wav[22]);  // the service's two channels
    int peak = 0;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, &wav[i], sizeof v);
        peak = std::max(peak, std::abs(int(v)));
    }
    EXPECT_GT(peak, 1000);

    // Held still, the picture on the screen is FFmpeg's decode of the frame shown.
    DirectFBManager_setAudioSpeed(DFBM_LAYER_VIDEO, 0.0);
    std::int64_t pts = 0;
    ASSERT_TRUE(waitLong([&] {
        double seconds = 0;
        DirectFBManager_getMediaPosition(DFBM_LAYER_VIDEO, &seconds);
        pts = std::llround(seconds * 90000);
        return pts != 0 && pts == shownPts();
    }));
    stb::screen::PictureReader reader;
    stb::screen::Picture shot;
    ASSERT_EQ(reader.fetch(shot, 60000), stb::screen::ReadResult::Ok) << reader.path();
    ASSERT_EQ(shot.width, s.width);
    std::string error;
    const vt::Picture want = vt::ffmpegFrame(vt::airFile(rootDir(), stb::air::eChannelFrequency(s.channel)),
                                             "0:i:" + std::to_string(s.videoPid), double(pts) / 90000.0, s.width,
                                             s.height, &error);
    ASSERT_FALSE(want.pixels.empty()) << error;
    const double psnr = vt::psnr(asPicture(shot), want);
    EXPECT_GE(psnr, 35.0);
    std::printf("picture at %.3f s: PSNR %.1f dB\n", double(pts) / 90000.0, psnr);
    EXPECT_EQ(ICE_DecodeWidth(video_), s.width);
    EXPECT_EQ(ICE_DecodeHeight(video_), s.height);

    // Stopped, the provider is kept for the next start and nothing runs for the PIDs.
    ASSERT_EQ(ICE_AudioStop(audio_), 1);
    ASSERT_EQ(ICE_VideoStop(video_), 1);
    EXPECT_EQ(DirectFBManager_InstanceSetup(), 1);
    EXPECT_NE(DirectFBManager_GetVideoProvider(0), nullptr);
    EXPECT_EQ(ICE_VideoPid(video_), -1);
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, s.videoPid), 0u);
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, s.audioPid), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Services, LiveService,
    ::testing::Values(Service{"EinsMpeg2", 21, 0x101, 0x102, 2, ICE_AUDIO_STREAM_MPEG, 720, 576},
                      Service{"DeuxH264", 21, 0x201, 0x202, 3, ICE_AUDIO_STREAM_MPEG, 720, 576},
                      Service{"ThreeMpeg2", 21, 0x301, 0x302, 2, ICE_AUDIO_STREAM_MPEG, 720, 576},
                      Service{"VierH264Hd", 25, 0x501, 0x503, 3, ICE_AUDIO_STREAM_MPEG, 1280, 720},
                      Service{"SechsMpeg2", 34, 0x801, 0x802, 2, ICE_AUDIO_STREAM_MPEG, 720, 576},
                      Service{"SiebenH264Vhf", 8, 0xA01, 0xA02, 3, ICE_AUDIO_STREAM_MPEG, 720, 576}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
