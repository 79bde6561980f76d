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
#include <map>
#include <string>
#include <thread>

#include "air/network_truth.h"
#include "boxroot/boxroot.h"
#include "devport/devport.h"
#include "dfb/dfb_setup.h"
#include "dvb/air_tuning.h"
#include "dvb/sim_dvb.h"
#include "fb/sim_fb.h"
#include "ice/directfb_manager.h"
#include "ice/directfb_manager_state.h"
#include "ice/dvb_devices.h"
#include "ice/frontend_reader.h"
#include "ice/ice_audio.h"
#include "ice/ice_audio_state.h"
#include "ice/ice_config.h"
#include "ice/ice_hardware.h"
#include "ice/ice_media_player.h"
#include "ice/ice_stc.h"
#include "ice/ice_test_support.h"
#include "ice/ice_video.h"
#include "ice/ice_video_state.h"
#include "ice/pid_filter.h"
#include "screen/picture_file.h"
#include "sound/alsa_setup.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"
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
    // The OSD layers made transparent, so the composed picture shows the video layers.
    void hideOsd() {
        for (int id : {0, 1}) {
            IDirectFBDisplayLayer* l = nullptr;
            ASSERT_EQ(dfb_->GetDisplayLayer(dfb_, DFBDisplayLayerID(id), &l), DFB_OK);
            l->SetCooperativeLevel(l, DLSCL_EXCLUSIVE);
            l->SetOpacity(l, 0);
            osd_.push_back(l);
        }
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
    hideOsd();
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

// The frame-drop watch of the event thread: eleven drops in a row, each within 100 ms of
// the one before, at normal speed, ask for one restart; a gap or another speed starts the
// count again.
TEST(FrameDropWatch, TheEleventhCloseDropAsksForOneRestart) {
    stb::dfbm::lastDropTime.store(1000);
    stb::dfbm::dropCount.store(0);
    std::uint32_t t = 1000;
    int restarts = 0;
    for (int i = 0; i < 10; ++i) restarts += stb::dfbm::frameDropRestarts(t += 100, true);
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(stb::dfbm::frameDropRestarts(t += 40, true));
    EXPECT_FALSE(stb::dfbm::frameDropRestarts(t += 40, true));  // counted again from 0
    // A gap of 101 ms, another speed or a clock that went back start the count again.
    for (const auto& [gap, normal] : {std::pair{101u, true}, {10u, false}}) {
        for (int i = 0; i < 9; ++i) stb::dfbm::frameDropRestarts(t += 10, true);
        EXPECT_FALSE(stb::dfbm::frameDropRestarts(t += gap, normal));
        for (int i = 0; i < 10; ++i) EXPECT_FALSE(stb::dfbm::frameDropRestarts(t += 10, true)) << i;
        EXPECT_TRUE(stb::dfbm::frameDropRestarts(t += 10, true));
    }
    EXPECT_FALSE(stb::dfbm::frameDropRestarts(t - 500, true));
}

TEST(StreamAspect, GivesTheIceCodeOrTheDefaultOfThePictureWidth) {
    struct Case {
        double aspect;
        int width, code;
        bool defaulted;
    };
    for (const Case& c : {Case{4.0 / 3.0, 720, 2, false}, Case{16.0 / 9.0, 720, 3, false}, Case{2.21, 1920, 4, false},
                          Case{1.85, 1920, 3, true}, Case{1.25, 720, 2, true}, Case{0.0, 721, 3, true}}) {
        bool defaulted = !c.defaulted;
        EXPECT_EQ(stb::dfbm::aspectCode(c.aspect, c.width, &defaulted), c.code) << c.aspect;
        EXPECT_EQ(defaulted, c.defaulted) << c.aspect;
    }
}

TEST_F(ManagerTest, TheFrameBufferTakesTheSizeAsked) {
    stb::sim::fb::registerDevice();
    ASSERT_TRUE(stb::sim::fb::create(1280, 720));
    DirectFBManager_SetupFBResolution("/dev/fb0", 720, 576);
    EXPECT_EQ(stb::sim::fb::mode().xres, 720);
    EXPECT_EQ(stb::sim::fb::mode().yres, 576);
    stb::sim::fb::remove();
    DirectFBManager_SetupFBResolution("/dev/fb0", 1280, 720);  // no device: nothing happens
    EXPECT_FALSE(stb::sim::fb::exists());
}

// The relay between the provider's thread and the user's video callback.
struct Relayed {
    int calls = 0, last = -1;
};

TEST_F(ManagerTest, TheStatusRelayPassesOnUnlessAMediaFilePlays) {
    static Relayed seen;
    seen = Relayed{};
    ICE_VideoHandle* v = ICE_VideoOpen(0, [](void* user, ICE_VideoStatus st) {
        static_cast<Relayed*>(user)->calls++;
        static_cast<Relayed*>(user)->last = st;
    }, &seen);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(ICE_VideoOpen(1, nullptr, nullptr), nullptr);
    ICE_VideoStatusRelay(&seen, 1);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.last, 1);
    ICE_VideoStatusRelay(&seen, 2);  // stops video and audio first (nothing runs here)
    EXPECT_EQ(seen.last, 2);
    ICE_MediaPlayerHandle* player = ICE_MediaPlayerOpen();
    ICE_MediaPlayerSetCallbacks(player, [](int, int, void*) {}, nullptr, nullptr);
    ICE_VideoStatusRelay(&seen, 4);
    EXPECT_EQ(seen.calls, 2);  // a media file plays: the core hears nothing
    ICE_MediaPlayerClose(player);
    // A destination that rounds to nothing places nothing.
    const ICE_DisplayWindow source{0, 0, 720, 1088}, nothing{1, 1, 1, 1};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ICE_VideoPosition(v, &source, &nothing), 1);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("output parameters are all set to 0"), std::string::npos);
    EXPECT_EQ(ICE_VideoPosition(nullptr, &source, &nothing), 0);
    EXPECT_EQ(ICE_DecodeWidth(nullptr), 720);
    EXPECT_EQ(ICE_DecodeAFD(v), -1);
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
        hideOsd();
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
        fe_ = sim::tuneEChannel(0, channel);
        ASSERT_GE(fe_, 0);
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
    if (policy == SCHED_FIFO) {
        EXPECT_EQ(sp.sched_priority, 6);
    }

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

    // Held still, the picture on the screen is FFmpeg's decode of the frame shown. A shot
    // taken while the same picture stays shown (its PTS before and after) is compared; a
    // loaded machine may still show the next picture after the pause, so shots are taken
    // until one matches (the bound only catches a hang).
    DirectFBManager_setAudioSpeed(DFBM_LAYER_VIDEO, 0.0);
    const std::string file = vt::airFile(rootDir(), stb::air::eChannelFrequency(s.channel));
    const std::string map = "0:i:" + std::to_string(s.videoPid);
    std::map<std::int64_t, vt::Picture> decoded;
    stb::screen::PictureReader reader;
    std::int64_t pts = 0;
    double psnr = 0, best = 0;
    std::string error;
    ASSERT_TRUE(waitLong([&] {
        pts = shownPts();
        stb::screen::Picture shot;
        if (pts == 0 || reader.fetch(shot, 60000) != stb::screen::ReadResult::Ok || shownPts() != pts) return false;
        if (shot.width != s.width) return false;
        auto it = decoded.find(pts);
        if (it == decoded.end())
            it = decoded
                     .emplace(pts, vt::ffmpegFrame(file, map, double(vt::airFilePts(file, s.videoPid, pts)) / 90000.0,
                                                   s.width, s.height, &error))
                     .first;
        if (it->second.pixels.empty()) return false;
        psnr = vt::psnr(asPicture(shot), it->second);
        best = std::max(best, psnr);
        return psnr >= 35.0;
    })) << "best PSNR " << best << " " << error << " " << reader.path();
    std::printf("picture at %.3f s: PSNR %.1f dB\n", double(pts) / 90000.0, psnr);
    EXPECT_EQ(ICE_DecodeWidth(video_), s.width);
    EXPECT_EQ(ICE_DecodeHeight(video_), s.height);
    // The layer's surface holds the picture as the decoder gave it, YUV at its size: the
    // layer converts it when the screen is composed, not each picture.
    IDirectFBSurface* layerSurface = DirectFBManager_getSurface(0);
    ASSERT_NE(layerSurface, nullptr);
    int surfaceWidth = 0, surfaceHeight = 0;
    DFBSurfacePixelFormat surfaceFormat = DSPF_UNKNOWN;
    layerSurface->GetSize(layerSurface, &surfaceWidth, &surfaceHeight);
    layerSurface->GetPixelFormat(layerSurface, &surfaceFormat);
    EXPECT_EQ(surfaceWidth, s.width);
    EXPECT_EQ(surfaceHeight, s.height);
    EXPECT_EQ(surfaceFormat, DSPF_I420);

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
                      Service{"SiebenH264Vhf", 8, 0xA01, 0xA02, 3, ICE_AUDIO_STREAM_MPEG, 720, 576},
                      // AC-3 sound is decoded by the provider too.
                      Service{"EinsAc3", 21, 0x101, 0x103, 2, ICE_AUDIO_STREAM_AC3, 720, 576},
                      Service{"VierH264HdAc3", 25, 0x501, 0x502, 3, ICE_AUDIO_STREAM_AC3, 1280, 720}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// One provider for the live video and audio

class LiveControl : public LiveTest {
protected:
    void SetUp() override {
        LiveTest::SetUp();
        startBox(720, 576);
        tune(21);
        ASSERT_EQ(ICE_VideoStart(video_, 0x101, 2), 1);
        provider_ = DirectFBManager_GetVideoProvider(0);
        ASSERT_NE(provider_, nullptr);
        ASSERT_EQ(ICE_AudioStart(audio_, 0x102, nullptr, nullptr, ICE_AUDIO_STREAM_MPEG), 1);
        ASSERT_TRUE(waitLong([] { return shownPts() != 0; }));
    }
    void TearDown() override {
        if (audio_) ICE_AudioStop(audio_);
        if (video_) ICE_VideoStop(video_);
        LiveTest::TearDown();
    }
    std::string audioEncoding() {
        DFBStreamDescription d{};
        EXPECT_EQ(DirectFBManager_getStreamDescription(&d, DFBM_LAYER_VIDEO), DFB_OK);
        return d.audio.encoding;
    }
    // Pictures go on being shown.
    static bool picturesGoOn() {
        const std::int64_t now = shownPts();
        return waitLong([&] { return shownPts() != now; });
    }
    IDirectFBVideoProvider* provider_ = nullptr;
};

TEST_F(LiveControl, AudioJoinsTheVideosProviderAndATrackChangeOnlySwitchesItsCodec) {
    EXPECT_EQ(DirectFBManager_GetVideoProvider(0), provider_);
    EXPECT_EQ(audioEncoding(), "MPEG");
    // To the AC-3 track: the audio stops (the video plays on) and starts with the other codec.
    ASSERT_EQ(ICE_AudioStart(audio_, 0x103, nullptr, nullptr, ICE_AUDIO_STREAM_AC3), 1);
    EXPECT_EQ(DirectFBManager_GetVideoProvider(0), provider_);
    EXPECT_EQ(DirectFBManager_InstanceSetup(), 2);
    EXPECT_EQ(audioEncoding(), "AC3");
    EXPECT_TRUE(picturesGoOn());
    // The audio stopped alone leaves the video playing.
    ASSERT_EQ(ICE_AudioStop(audio_), 1);
    EXPECT_EQ(DirectFBManager_InstanceSetup(), 2);
    EXPECT_TRUE(picturesGoOn());
    // The decoders' buffers hold what the feed brought.
    EXPECT_TRUE(waitLong([] {
        unsigned video = 0, audio = 0;
        pvr_getAVEsBufferOccupancy(&video, &audio);
        return video > 0;
    }));
}

TEST_F(LiveControl, TheSystemClockReadsTheTimeOfThePictureShown) {
    ICE_StcHandle* stc = ICE_StcOpen(0);
    ASSERT_NE(stc, nullptr);
    ICE_StcSelectSource(stc, ICE_SOURCE_LIVE);
    ASSERT_EQ(ICE_StcSetPcrPid(stc, 0x101), 1);
    DirectFBManager_setAudioSpeed(DFBM_LAYER_VIDEO, 0.0);  // held: the time stays
    uint32_t clock[2] = {0, 0};
    EXPECT_TRUE(waitLong([&] {
        const std::int64_t shown = shownPts();
        return ICE_StcGetClock(stc, clock) == 1 && shown != 0 &&
               (std::int64_t(std::uint64_t(clock[1]) << 32 | clock[0])) == shown;
    }));
    EXPECT_EQ(ICE_StcClearPcrPid(stc), 1);
    ICE_StcClose(stc);
}

TEST_F(LiveControl, ControlsWithoutAProviderSayInvalidInstanceAndTheAudioDelayKeepsThePlay) {
    DirectFBManager_setAudioDelay(DFBM_LAYER_VIDEO, 40 * 1000);
    EXPECT_TRUE(picturesGoOn());
    ASSERT_EQ(ICE_AudioStop(audio_), 1);
    ASSERT_EQ(ICE_VideoStop(video_), 1);
    DirectFBManager_removeVideoProvider(DFBM_LAYER_VIDEO);
    ASSERT_EQ(DirectFBManager_GetVideoProvider(0), nullptr);
    DirectFBManager_removeVideoProvider(DFBM_LAYER_VIDEO);  // nothing to remove: nothing done
    double seconds = 7;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(DirectFBManager_getMediaPosition(DFBM_LAYER_VIDEO, &seconds), -1);
    EXPECT_EQ(DirectFBManager_getMediaDuration(DFBM_LAYER_VIDEO, &seconds), -1);
    EXPECT_EQ(DirectFBManager_getPosition(DFBM_LAYER_VIDEO), 0);
    EXPECT_EQ(DirectFBManager_getDuration(DFBM_LAYER_VIDEO), 0);
    DirectFBManager_setAudioDelay(DFBM_LAYER_VIDEO, 0);
    unsigned sizes[4] = {1, 1, 1, 1};
    DirectFBManager_GetVideoProviderBufferOccupancy(DFBM_LAYER_VIDEO, &sizes[0], &sizes[1], &sizes[2], &sizes[3]);
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(seconds, 7.0);
    for (const char* line : {"DirectFBManager_getMediaPosition: invalid instance for video provider",
                             "DirectFBManager_getMediaDuration: invalid instance for video provider",
                             "DirectFBManager_getPosition: invalid instance for video provider",
                             "DirectFBManager_getDuration: invalid instance for video provider",
                             "DirectFBManager_setAudioDelay: invalid instance for video provider"})
        EXPECT_NE(said.find(line), std::string::npos) << line;
    for (unsigned v : sizes) EXPECT_EQ(v, 0u);
    unsigned video = 9, audio = 9;
    pvr_getAVEsBufferOccupancy(&video, &audio);
    EXPECT_EQ(video, 0u);
    EXPECT_EQ(audio, 0u);
}

TEST_F(LiveControl, TrickModeSwitchesAudioAndSpeedAsTheSmoothLimitSays) {
    DirectFBManager_videoSetMaxSmoothSpeed(DFBM_LAYER_VIDEO, 6);  // smooth up to 2
    struct Step {
        int speed, direction;
        double providerSpeed;
        bool audio;
    };
    const Step steps[] = {
        {7, TRICK_FORWARD, 3.0, false},   // above the limit: audio off, just above it
        {5, TRICK_FORWARD, 1.0, true},    // back to smooth play: audio on
        {6, TRICK_FORWARD, 2.0, true},    // within smooth play: the speed alone
        {13, TRICK_FORWARD, 0.0, true},   // pause counts as smooth
        {5, TRICK_BACKWARD, 3.0, false},  // backward: audio off
        {5, TRICK_FORWARD, 1.0, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.speed);
        DirectFBManager_videoSetupTrickMode(DFBM_LAYER_VIDEO, s.direction, s.speed, 0);
        double speed = -1;
        ASSERT_EQ(provider_->GetSpeed(provider_, &speed), DFB_OK);
        EXPECT_DOUBLE_EQ(speed, s.providerSpeed);
        DFBVideoProviderAttributes a{};
        ASSERT_EQ(IDirectFBVideoProvider_GetAttributes(provider_, &a), DFB_OK);
        EXPECT_EQ((a.flags & DVPAF_AUDIO_DECODING) != 0, s.audio);
        EXPECT_EQ(a.max_smooth_speed, 2u);
    }
    // The video path was opened again: normal play shows pictures.
    EXPECT_TRUE(picturesGoOn());
    EXPECT_EQ(DirectFBManager_GetVideoProvider(0), provider_);
}

// ---------------------------------------------------------------------------------------
// A music file on the media player

struct PlayerEvents {
    std::atomic<int> started{0}, audioStarted{0};
};

TEST_F(LiveTest, TheMediaPlayerPlaysAFileOnTheProviderAndTellsItsEvents) {
    startBox(720, 576);
    const std::string file = rootDir() + "/media/tone.mp3";
    stb::test::makeParents(file);
    const auto made = stb::test::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                             "sine=frequency=440:duration=4:sample_rate=48000", "-ac", "2", "-c:a",
                                             "libmp3lame", "-b:a", "128k", file});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    ASSERT_EQ(ICE_AudioVolume(audio_, 100), 1);
    static PlayerEvents events;
    events.started = events.audioStarted = 0;
    ICE_MediaPlayerHandle* player = ICE_MediaPlayerOpen();
    ASSERT_EQ(ICE_MediaPlayerSelectStream(player, "/media/tone.mp3", 0), 1);
    const auto onEvent = [](int event, int stream, void*) {
        if (event == 0) ++events.started;
        if (event == 0 && stream == 1) ++events.audioStarted;
    };
    ASSERT_EQ(ICE_MediaPlayerPlay(player, onEvent, nullptr, nullptr, 0), 1);
    EXPECT_EQ(DirectFBManager_InstanceSetup(), 2);
    EXPECT_TRUE(waitLong([] { return events.audioStarted.load() > 0; }));
    EXPECT_GE(ICE_MediaPlayerGetPosition(player), 0);
    EXPECT_NEAR(double(ICE_MediaPlayerGetDuration(player)), 4000.0, 100.0);
    EXPECT_TRUE(waitLong([&] { return readBoxFile("/sim/audio/out.wav").size() > 44u + 48000u; }));
    ASSERT_EQ(ICE_MediaPlayerStop(player), 1);
    EXPECT_EQ(DirectFBManager_InstanceSetup(), 1);
    EXPECT_EQ(DirectFBManager_GetVideoProvider(0), nullptr);  // released with its thread
    EXPECT_TRUE(stb::icetest::threadNamed("#$VPROV0").empty());
    ICE_MediaPlayerClose(player);
}

// ---------------------------------------------------------------------------------------
// Failed starts

struct Failure {
    const char* name;
    std::function<void(const std::string& root)> arrange, restore;
    const char* line;  // what the failed start says
};
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class FailedStart : public LiveTest, public ::testing::WithParamInterface<Failure> {
protected:
    // The first provider loads DirectFB's module and the decoders' lasting threads: made
    // and given back once, so what a failed start leaves shows against what stays.
    void warmUp() {
        ASSERT_EQ(ICE_VideoStart(video_, 0x101, 2), 1);
        ASSERT_TRUE(waitLong([] { return shownPts() != 0; }));
        ASSERT_EQ(ICE_VideoStop(video_), 1);
        DirectFBManager_removeVideoProvider(DFBM_LAYER_VIDEO);
        ASSERT_EQ(DirectFBManager_GetVideoProvider(0), nullptr);
    }
};

TEST_P(FailedStart, AnswersZeroSaysWhyLeavesNothingAndCanBeRetried) {
    const Failure& f = GetParam();
    startBox(720, 576);
    tune(21);
    warmUp();
    const Held before = Held::now();
    f.arrange(rootDir());
    ::testing::internal::CaptureStdout();
    const int answer = ICE_VideoStart(video_, 0x101, 2);
    std::fflush(stdout);
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, 0);
    EXPECT_NE(said.find(f.line), std::string::npos) << said;
    EXPECT_EQ(ICE_VideoPid(video_), -1);
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, 0x101), 0u);
    EXPECT_EQ(DirectFBManager_GetVideoProvider(0), nullptr);
    EXPECT_EQ(DirectFBManager_InstanceSetup(), 1);
    EXPECT_TRUE(FrontEndReadThread_isLiveStopped(dvbCoreFrontEndReader()));
    EXPECT_TRUE(waitLong([&] { return Held::now() == before; })) << Held::now() << " against " << before;
    // Mended, the same PID starts for real (not taken as already running).
    f.restore(rootDir());
    ASSERT_EQ(ICE_VideoStart(video_, 0x101, 2), 1);
    EXPECT_EQ(ICE_VideoPid(video_), 0x101);
    EXPECT_TRUE(waitLong([] { return shownPts() != 0; }));
    EXPECT_EQ(ICE_VideoStop(video_), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedStart,
    ::testing::Values(
        Failure{"NoDecoderAdapter", [](const std::string&) { sim::setAbsent(1, true); },
                [](const std::string&) { sim::setAbsent(1, false); }, "ICE_VideoStart: Failed to start live broadcast"},
        Failure{"NoFrontEndAdapter", [](const std::string&) { sim::setAbsent(0, true); },
                [](const std::string&) { sim::setAbsent(0, false); }, "ICE_VideoStart: Failed setting filter for FE to DVR"},
        Failure{"NoProvider",
                [](const std::string& root) { ::unlink((root + stb::boxroot::kDecoderFeedSource).c_str()); },
                [](const std::string& root) { ASSERT_TRUE(stb::boxroot::layDecoderFeedSource(root)); },
                "no video provider for /dev/dvb/adapter1/demux0"},
        Failure{"ProviderRefusesToPlay", [](const std::string&) { stb::ice::setCodec("XYZ"); },
                [](const std::string&) { stb::ice::setCodec("MPEG"); }, "codecs MPEG2/XYZ refused"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
