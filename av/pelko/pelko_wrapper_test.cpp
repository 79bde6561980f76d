// The Pelko wrapper: its stream-type and container tables, the record parameters it
// builds, what its callbacks post, and live decoding through the real device layer (the
// chip's DirectFB system, the video provider, the simulated air) with its failure codes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "air/network_truth.h"
#include "devport/devport.h"
#include "dfb/dfb_setup.h"
#include "dvb/air_tuning.h"
#include "dvb/sim_dvb.h"
#include "ice/ice_test_support.h"
#include "ice/ice_video_state.h"
#include "ice/pid_filter.h"
#include "ormelStbCodes.h"
#include "ormelStbPelkoWrapper.h"
#include "sound/alsa_setup.h"
#include "testing/box_root_test.h"
#include "videoprov/provider_harness.h"

namespace {

namespace sim = stb::sim::dvb;
namespace vt = stb::videoprov::test;

TEST(PelkoTables, StreamTypesChannelModesAndContainers) {
    struct TypeCase {
        streamType_t type;
        int video, audio;
    };
    // 66 is AVS video (ISO/IEC 13818-1): no decoder here, and never AC-3.
    for (const TypeCase& c : {TypeCase{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 0, 0}, {4, 0, 0}, {15, 0, 3}, {16, 3, 0},
                              {17, 0, 3}, {10, 0, 3}, {27, 3, 0}, {36, 0, 0}, {66, 0, 0}, {129, 0, 1},
                              {O_STB_STREAM_TYPE_AC3_PRIVATE, 0, 1}}) {
        EXPECT_EQ(COrmelStbPelkoWrapper::convertVideoStreamType(c.type), c.video) << c.type;
        EXPECT_EQ(COrmelStbPelkoWrapper::convertAudioStreamType(c.type), c.audio) << c.type;
    }
    for (auto [in, out] : {std::pair{1, 0}, {2, 3}, {3, 2}, {0, 1}, {7, 1}})
        EXPECT_EQ(COrmelStbPelkoWrapper::convertAudioChannelMode(in), out) << in;
    struct ContainerCase {
        int container, videoCodec;
        MEDIA_FILE_TYPE type;
        bool supported;
    };
    for (const ContainerCase& c :
         {ContainerCase{1, 2, MEDIA_FILE_TS, false}, {10, 2, MEDIA_FILE_PS, false}, {10, 1, MEDIA_FILE_OTHER, true},
          {2, 4, MEDIA_FILE_M2TS, false}, {4, 7, MEDIA_FILE_TYPE(4), true}, {6, 3, MEDIA_FILE_OTHER, true},
          {11, 1, MEDIA_FILE_OTHER, true}}) {
        const MEDIA_FILE_TYPE t = COrmelStbPelkoWrapper::container2Filetype(c.container, c.videoCodec);
        EXPECT_EQ(t, c.type) << c.container;
        EXPECT_EQ(COrmelStbPelkoWrapper::isMediaTypeSupported(t), c.supported) << c.container;
    }
}

struct RecordCase {
    const char* name;
    int pcr, video, audio, subtitle, teletext;
    streamType_t videoType, audioType;
    bool mapped;
    int count;
    unsigned mask;
    std::vector<std::pair<int, int>> pairs;  // {kind, PID} in order
};
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class PelkoRecordParams : public ::testing::TestWithParam<RecordCase> {};

TEST_P(PelkoRecordParams, PairsCountAndMask) {
    const RecordCase& c = GetParam();
    COrmelStbServiceParams p;
    p.setPcrPID(c.pcr);
    p.setVideoPID(c.video);
    p.setAudioPID(c.audio);
    p.setSubtitlePID(c.subtitle);
    p.setTeletextPID(c.teletext);
    p.setVideoType(c.videoType);
    p.setAudioType(c.audioType);
    ICEDVR_RecordParams out{};
    unsigned mask = 99;
    EXPECT_EQ(COrmelStbPelkoWrapper::pelkoMapOrmelStbStreamTypes(&p, &out, &mask), c.mapped);
    if (!c.mapped) return;
    EXPECT_EQ(out.count, c.count);
    EXPECT_EQ(mask, c.mask);
    for (size_t i = 0; i < c.pairs.size(); ++i) {
        EXPECT_EQ(out.pids[i].kind, c.pairs[i].first) << i;
        EXPECT_EQ(out.pids[i].pid, c.pairs[i].second) << i;
    }
    for (int i = out.count; i < 15; ++i) EXPECT_EQ(out.pids[i].pid, -1) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Services, PelkoRecordParams,
    ::testing::Values(RecordCase{"Plain", 100, 101, 102, 0, 0, 2, 3, true, 3, 7, {{6, 100}, {1, 101}, {3, 102}}},
                      RecordCase{"TeletextTakesPairThree", 100, 101, 102, 0, 105, 27, 17, true, 4, 23,
                                 {{6, 100}, {2, 101}, {10, 102}, {4, 105}}},
                      RecordCase{"SubtitlesThenTeletext", 100, 101, 102, 106, 105, 2, 129, true, 5, 31,
                                 {{6, 100}, {1, 101}, {7, 102}, {5, 106}, {4, 105}}},
                      RecordCase{"AvsTypeRecordsAsMpegAudio", 100, 101, 102, 0, 0, 2, 66, true, 3, 7,
                                 {{6, 100}, {1, 101}, {3, 102}}},
                      RecordCase{"NoPcr", 0, 101, 102, 0, 0, 2, 3, false, 0, 0, {}},
                      RecordCase{"NoVideo", 100, 0, 102, 0, 0, 2, 3, false, 0, 0, {}},
                      RecordCase{"NoAudio", 100, 101, 0, 0, 0, 2, 3, false, 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// What the callbacks post, through the peers of the instance.
class PelkoCallbacks : public ::testing::Test {
protected:
    void SetUp() override {
        COrmelStbPelkoWrapper::Peers peers;
        peers.postInternalEvent = [this](int32_t code, void*) { events.push_back(code); };
        peers.messageToPostOffice = [this](int32_t code, int32_t job) {
            notices.push_back({code, job});
            return 0;
        };
        wrapper = std::make_unique<COrmelStbPelkoWrapper>(peers);
        ASSERT_EQ(COrmelStbPelkoWrapper::runTime(), wrapper.get());
    }
    std::unique_ptr<COrmelStbPelkoWrapper> wrapper;
    std::vector<int32_t> events;
    std::vector<std::pair<int32_t, int32_t>> notices;
};

TEST_F(PelkoCallbacks, DecoderPlayerAndDvrEventsBecomeInternalEventsAndNotices) {
    for (int status : {0, 1, 2, 3, 4}) COrmelStbPelkoWrapper::pelkoVideoStatusCallback(nullptr, status);
    EXPECT_EQ(events, (std::vector<int32_t>{4010, 4009, 4024, 4025}));
    events.clear();
    COrmelStbPelkoWrapper::pelkoAudioDecodingCallback(nullptr, 0);
    COrmelStbPelkoWrapper::pelkoAudioDecodingCallback(nullptr, 1);
    EXPECT_EQ(events, (std::vector<int32_t>{4012, 4024}));
    events.clear();
    void* job = reinterpret_cast<void*>(intptr_t(17));
    for (int stream : {1, 0})
        for (int event : {0, 1, 2, 3, 4}) COrmelStbPelkoWrapper::pelkoMediaPlayerStatusCallback(event, stream, job);
    EXPECT_EQ(events, (std::vector<int32_t>{4015, 4017, 4019, 4016, 4018, 4020}));
    EXPECT_EQ(notices, (std::vector<std::pair<int32_t, int32_t>>{{2007, 17}}));
    notices.clear();
    // The DVR layer's events: playback 3 no data at the end, 4 read failed; recording 4
    // write failed, 5 disk full; started and stopped post nothing.
    for (int event : {0, 1, 3, 4}) COrmelStbPelkoWrapper::pelkoPlayCallback(nullptr, ICEDVR_PlaybackEvent(event), job, icedvr_mode_playback);
    for (int event : {0, 1, 4, 5}) COrmelStbPelkoWrapper::pelkoRecordCallback(nullptr, ICEDVR_RecordEvent(event), job, icedvr_mode_recording);
    EXPECT_EQ(notices, (std::vector<std::pair<int32_t, int32_t>>{{2007, 17}, {4005, 17}, {4005, 17}, {4005, 17}}));
}

// ---------------------------------------------------------------------------------------
// Live decoding on the real device layer.

bool waitLong(const std::function<bool()>& pred) {
    for (int i = 0; i < 12000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

std::int64_t shownPts() {
    const ICE_Video& v = stb::ice::videoState();
    return std::int64_t(std::uint64_t(v.clock[1].load()) << 32 | v.clock[0].load());
}

class PelkoLive : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ::unsetenv("STB_DFB_SYSTEM");
        ASSERT_EQ("", vt::generateAir(rootDir()));
        ASSERT_TRUE(stb::sound::setUpAlsa());
        COrmelStbPelkoWrapper::Peers peers;
        peers.postInternalEvent = [this](int32_t code, void*) { events.push_back(code); };
        peers.currentSoundVolumeLevel = [] { return 100; };
        peers.audioDelay = [] { return 120; };
        wrapper = std::make_unique<COrmelStbPelkoWrapper>(peers);
    }
    void TearDown() override {
        if (started_) wrapper->closeWrapper();
        wrapper.reset();
        ICE_SetDirectFBHooks(nullptr);
        ICE_AudioMixerClose();
        if (dfb_) dfb_->Release(dfb_);
        if (fe_ >= 0) stb::devport::close(fe_);
        BoxRootTest::TearDown();
    }
    // The start-up order of the core: the recording engine and hardware, sound, video.
    void start(int w = 720, int h = 576) {
        ASSERT_EQ(stb::dfb::create(&dfb_, {w, h}), DFB_OK);
        DirectFBManager_installHooks();
        ASSERT_EQ(wrapper->initPelkoDVR(dfb_), 0);
        started_ = true;
        ASSERT_EQ(wrapper->initPelkoSound(), 0);
        ASSERT_EQ(wrapper->initPelkoVideo(0), 0);
    }
    void tune(int channel) {
        fe_ = sim::tuneEChannel(0, channel);
        ASSERT_GE(fe_, 0);
        ASSERT_TRUE(sim::waitForStatus(0, FE_HAS_LOCK, true, std::chrono::seconds(60)));
    }
    static COrmelStbServiceParams service(int pcr, int video, streamType_t videoType, int audio,
                                          streamType_t audioType) {
        COrmelStbServiceParams p;
        p.setPcrPID(pcr);
        p.setVideoPID(video);
        p.setVideoType(videoType);
        p.setAudioPID(audio);
        p.setAudioType(audioType);
        return p;
    }
    std::unique_ptr<COrmelStbPelkoWrapper> wrapper;
    std::vector<int32_t> events;
    IDirectFB* dfb_ = nullptr;
    int fe_ = -1;
    bool started_ = false;
};

TEST_F(PelkoLive, TelevisionDecodesStopsAndRadioLeavesNothingRunning) {
    start();
    tune(21);
    COrmelStbServiceParams eins = service(0x100, 0x101, 2, 0x102, 3);
    ASSERT_EQ(wrapper->showPelkoVideo(0, 0, nullptr, nullptr, &eins), 0);
    ASSERT_TRUE(wrapper->pelkoVideoShowDevice(0));
    ASSERT_TRUE(waitLong([] { return shownPts() != 0; })) << "no picture";
    ASSERT_TRUE(waitLong([&] { return readBoxFile("/sim/audio/out.wav").size() > 44u + 48000u; })) << "no sound";
    // The viewer's lip-sync delay reaches the provider at the start and when changed.
    EXPECT_EQ(stb::videoprov::audioDelayOf(DirectFBManager_GetVideoProvider(0)), 120000);
    wrapper->pelkoAudioSetLipSyncDelay(-300);
    EXPECT_EQ(stb::videoprov::audioDelayOf(DirectFBManager_GetVideoProvider(0)), -300000);
    EXPECT_STREQ(wrapper->pelkoGetVideoMode(0), "MPEG2");
    EXPECT_STREQ(wrapper->pelkoGetAudioMode(0), "MPEG");
    EXPECT_STREQ(wrapper->pelkoGetVideoMode(1), "-----");
    ASSERT_TRUE(waitLong([&] { return wrapper->pelkoIsStreamPresent(0); }));
    EXPECT_EQ(wrapper->pelkoGetDecodeWidth(0), 720);
    unsigned first = 1, second = 1;
    EXPECT_EQ(wrapper->pelkoGetStcClock(1, &first, &second), 0);
    EXPECT_EQ(first, 1u);  // no clock on another device: untouched

    EXPECT_EQ(wrapper->pelkoStopShowVideo(0, 0, false), 0);
    EXPECT_EQ(ICE_VideoPid(wrapper->getPelkoVideoHandle(0)), -1);
    EXPECT_EQ(ICE_AudioPid(wrapper->getPelkoAudioHandle(0)), -1);
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, 0x101), 0u);

    // A radio service: sound only; its stop still stops the sound, and the same PID can
    // be started again at once.
    COrmelStbServiceParams radio = service(0x400, 0, 0, 0x402, 3);
    ASSERT_EQ(wrapper->showPelkoVideo(0, 0, nullptr, nullptr, &radio), 0);
    EXPECT_EQ(ICE_VideoPid(wrapper->getPelkoVideoHandle(0)), -1);
    EXPECT_EQ(ICE_AudioPid(wrapper->getPelkoAudioHandle(0)), 0x402);
    EXPECT_EQ(wrapper->pelkoStopShowVideo(0, 0, true), 0);
    EXPECT_EQ(ICE_AudioPid(wrapper->getPelkoAudioHandle(0)), -1);
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, 0x402), 0u);
    EXPECT_EQ(DirectFBManager_GetVideoProvider(0), nullptr);
    ASSERT_EQ(wrapper->showPelkoVideo(0, 0, nullptr, nullptr, &radio), 0);
    EXPECT_EQ(ICE_AudioPid(wrapper->getPelkoAudioHandle(0)), 0x402);
    EXPECT_EQ(wrapper->pelkoStopShowVideo(0, 0, true), 0);
}

TEST_F(PelkoLive, FailuresGiveTheirCodes) {
    // Before the decoders are open nothing can start or stop.
    COrmelStbServiceParams eins = service(0x100, 0x101, 2, 0x102, 3);
    EXPECT_EQ(wrapper->showPelkoVideo(0, 0, nullptr, nullptr, &eins), O_STB_UNEXPECTED_EXCEPTION);
    EXPECT_EQ(wrapper->pelkoStopShowVideo(0, 0, false), O_STB_ALLOCATION_FAILURE);
    EXPECT_EQ(wrapper->pelkoSetSoundVolume(30), O_STB_BAD_PARAMETER);
    EXPECT_EQ(wrapper->pelkoStopMediaPlayback(), O_STB_ALLOCATION_FAILURE);
    EXPECT_EQ(wrapper->initPelkoVideo(1), O_STB_START_FAILURE);  // only device 0 exists

    start();
    tune(21);
    // Another device has no handles.
    EXPECT_EQ(wrapper->showPelkoVideo(0, 1, nullptr, nullptr, &eins), O_STB_UNEXPECTED_EXCEPTION);
    EXPECT_EQ(wrapper->pelkoStopShowVideo(0, 1, false), O_STB_ALLOCATION_FAILURE);
    EXPECT_TRUE(wrapper->pelkoVideoShowDevice(1));
    EXPECT_TRUE(wrapper->setLastVideoPosition(1));
    // AVS video (66) and a video PID without a type are refused: 113, nothing running.
    for (streamType_t type : {66u, 0u}) {
        COrmelStbServiceParams odd = service(0x100, 0x101, type, 0x102, 3);
        EXPECT_EQ(wrapper->showPelkoVideo(0, 0, nullptr, nullptr, &odd), O_STB_UNEXPECTED_EXCEPTION) << type;
        EXPECT_EQ(ICE_VideoPid(wrapper->getPelkoVideoHandle(0)), -1) << type;
    }
    // A music file that is not there: 106, and the player handle is given back.
    EXPECT_EQ(wrapper->pelkoStartMediaPlayback("/media/disk/none.mp3", true, KvQSTBOutputInterface::MEDIA_TYPE_MP3),
              O_STB_BAD_PARAMETER);
    EXPECT_EQ(wrapper->pelkoStopMediaPlayback(), O_STB_ALLOCATION_FAILURE);
    // Recording refuses a third tuner and a service without PCR.
    const char* name = "/media/disk/rec";
    EXPECT_EQ(wrapper->pelkoStartRecording(name, 2, &eins, nullptr), 0u);
    COrmelStbServiceParams noPcr = service(0, 0x101, 2, 0x102, 3);
    EXPECT_EQ(wrapper->pelkoStartRecording(name, 0, &noPcr, nullptr), 0u);
    int position = 5, remaining = 5;
    EXPECT_FALSE(wrapper->pelkoGetPlayhandleTimes(0, &position, &remaining));
    EXPECT_EQ(position, 0);
    EXPECT_EQ(remaining, 0);
    EXPECT_FALSE(wrapper->pelkoWatchFromDvr(&noPcr, 0));
}

TEST_F(PelkoLive, WithoutAnAdapterTheHardwareStartFails) {
    ASSERT_EQ(stb::dfb::create(&dfb_, {720, 576}), DFB_OK);
    DirectFBManager_installHooks();
    sim::setAbsent(0, true);
    EXPECT_EQ(wrapper->initPelkoDVR(dfb_), O_STB_DIRECTFB_FATAL_ERROR);
}

}  // namespace
