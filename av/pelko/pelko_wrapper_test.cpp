// The Pelko wrapper: its stream-type and container tables, the record parameters it
// builds, what its callbacks post, and live decoding, recording, playback and the media
// player through the real device layer (the chip's DirectFB system, the video provider,
// the simulated air) with its failure codes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "air/network_truth.h"
#include "clock/clock.h"
#include "devport/devport.h"
#include "dfb/dfb_setup.h"
#include "dvb/air_tuning.h"
#include "dvb/sim_dvb.h"
#include "ice/icedvr_events.h"
#include "ice/ice_media_player.h"
#include "ice/ice_test_support.h"
#include "ice/ice_video_state.h"
#include "ice/pid_filter.h"
#include "ormelStbCodes.h"
#include "ormelStbPelkoWrapper.h"
#include "sound/alsa_setup.h"
#include "screen/picture_file.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"
#include "videoprov/provider_harness.h"

namespace {

namespace sim = stb::sim::dvb;
namespace vt = stb::videoprov::test;

TEST(PelkoTables, StreamTypesChannelModesAndContainers) {
    struct TypeCase {
        streamType_t type;
        int video, audio;
    };
    // 66 is AVS video (ISO/IEC 13818-1): no decoder here, and never AC-3. AAC in LATM (17)
    // goes to the device as HE_AAC (LATM), enhanced AC-3 on private data as AC-3 plus.
    for (const TypeCase& c : {TypeCase{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 0, 0}, {4, 0, 0}, {15, 0, 3}, {16, 3, 0},
                              {17, 0, 4}, {10, 0, 3}, {27, 3, 0}, {36, 0, 0}, {66, 0, 0}, {129, 0, 1},
                              {O_STB_STREAM_TYPE_AC3_PRIVATE, 0, 1}, {O_STB_STREAM_TYPE_EAC3_PRIVATE, 0, 2}}) {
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
        peers.postInternalEvent = [this](int32_t code, void*) {
            std::lock_guard<std::mutex> l(mutex_);
            events.push_back(code);
        };
        // The DVR layer's and the media player's notices come on their event threads.
        peers.messageToPostOffice = [this](int32_t code, int32_t job) {
            std::lock_guard<std::mutex> l(mutex_);
            notices.push_back({code, job});
            return 0;
        };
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
        stb::clock::setClock(nullptr);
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
    bool noticed(int32_t code) {
        std::lock_guard<std::mutex> l(mutex_);
        return std::any_of(notices.begin(), notices.end(), [&](const auto& n) { return n.first == code; });
    }
    std::unique_ptr<COrmelStbPelkoWrapper> wrapper;
    std::mutex mutex_;
    std::vector<int32_t> events;
    std::vector<std::pair<int32_t, int32_t>> notices;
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

TEST_F(PelkoLive, WithoutAnAdapterTheHardwareStartFailsAndLeavesNothingStarted) {
    ASSERT_EQ(stb::dfb::create(&dfb_, {720, 576}), DFB_OK);
    DirectFBManager_installHooks();
    sim::setAbsent(0, true);
    EXPECT_EQ(wrapper->initPelkoDVR(dfb_), O_STB_DIRECTFB_FATAL_ERROR);
    // The failed start leaves nothing started: with the adapter back, the core starts.
    sim::setAbsent(0, false);
    ASSERT_EQ(wrapper->initPelkoDVR(dfb_), 0);
    started_ = true;
}

// ---------------------------------------------------------------------------------------
// Recording and playback on the real device layer: the live ring, ICEDVR, the player on
// adapter 1 and the provider on layer 2.

std::chrono::seconds boxSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(stb::clock::boxClock().monotonic());
}

// The PTS of the I pictures of the file's video, as ffprobe decodes them (the generated
// air repeats its few seconds, so the same values come again and again).
std::set<std::int64_t> iPicturesOf(const std::string& hostFile) {
    auto r = stb::test::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "frame=pts,pict_type", "-of", "default=nw=1", hostFile},
                                   {}, {}, 300000);
    std::set<std::int64_t> out;
    std::istringstream lines(r.out);
    std::string line;
    std::int64_t pts = -1;
    while (std::getline(lines, line)) {
        if (line.rfind("pts=", 0) == 0) pts = line == "pts=N/A" ? -1 : std::stoll(line.substr(4));
        if (line == "pict_type=I" && pts >= 0) out.insert(pts);
    }
    return out;
}

struct DvrEvents {
    std::mutex m;
    std::vector<int> seen;
    static void onPlay(ICEDVR_RecordingHandle, ICEDVR_PlaybackEvent e, void* user, ICEDVR_RecordingsMode) {
        add(user, int(e));
    }
    static void onRecord(ICEDVR_RecordingHandle, ICEDVR_RecordEvent e, void* user, ICEDVR_RecordingsMode) {
        add(user, int(e));
    }
    static void add(void* user, int e) {
        auto* self = static_cast<DvrEvents*>(user);
        std::lock_guard<std::mutex> l(self->m);
        self->seen.push_back(e);
    }
    bool has(int e) {
        std::lock_guard<std::mutex> l(m);
        return std::find(seen.begin(), seen.end(), e) != seen.end();
    }
};

class PelkoDvr : public PelkoLive {
protected:
    void SetUp() override {
        PelkoLive::SetUp();
        if (!stb::test::haveProgram("ffmpeg")) GTEST_SKIP() << "no FFmpeg";
        // Four seconds of box time a second: the air, the recorder and the provider run on it.
        stb::clock::setClock(std::make_shared<stb::clock::ScaledClock>(4.0));
        start();
        tune(21);
        ASSERT_TRUE(wrapper->pelkoVideoShowDevice(0));
    }
    // Waits until a picture other than `shown` is on the screen.
    bool pictureOtherThan(std::int64_t shown) {
        return waitLong([&] { return shownPts() != 0 && shownPts() != shown; });
    }
    COrmelStbServiceParams eins = service(0x100, 0x101, 2, 0x102, 3);
};

// Through ICEDVR: a minute of box time recorded, time-shifted while it grows, and the
// slot table's limits.
TEST_F(PelkoDvr, RecordsAMinuteWhileItsTimeShiftPlays) {
    DvrEvents recorded, played, shifted;
    ICEDVR_RecordParams params{};
    unsigned mask = 0;
    ASSERT_TRUE(COrmelStbPelkoWrapper::pelkoMapOrmelStbStreamTypes(&eins, &params, &mask));
    const auto begun = boxSeconds();
    ICEDVR_RecordingHandle rec = ICEDVR_RecordStart("/media/rec", 0, &params, DvrEvents::onRecord, &recorded);
    ASSERT_NE(rec, nullptr);
    ICEDVR_RecordingInfo info{};
    ASSERT_TRUE(waitLong([&] { return ICEDVR_GetRecordingInfo("/media/rec", &info) == 1 && info.length >= 12; }));

    // Time-shift: the player follows the growing file past what existed when it started.
    ICEDVR_RecordingHandle shift = ICEDVR_PlaybackStart(0, "/media/rec", DvrEvents::onPlay, &shifted, 1);
    ASSERT_NE(shift, nullptr);
    ASSERT_TRUE(wrapper->pelkoWatchFromDvr(&eins, 0));
    ASSERT_TRUE(pictureOtherThan(0)) << "no picture from the time-shift";
    const std::uint32_t lengthAtStart = info.length;

    // Three slots in use (the third taken here): the fourth start finds none. A recording
    // stop on a playback slot does nothing.
    ICEDVR_LockSlots();
    ICEDVR_Slot* third = ICEDVR_TakeSlotLocked(icedvr_mode_recording);
    ICEDVR_UnlockSlots();
    ASSERT_NE(third, nullptr);
    ::testing::internal::CaptureStdout();
    ICEDVR_RecordingHandle fourth = ICEDVR_PlaybackStart(0, "/media/rec", DvrEvents::onPlay, &played, 0);
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fourth, nullptr);
    EXPECT_NE(said.find("Cannot find empty handle!!!"), std::string::npos) << said;
    ICEDVR_LockSlots();
    third->mode = icedvr_mode_free;
    ICEDVR_UnlockSlots();
    EXPECT_EQ(ICEDVR_RecordStop(shift), 0);

    ASSERT_TRUE(waitLong([&] { return ICEDVR_PlaybackGetTime(shift) > int(lengthAtStart) + 3; }));
    ASSERT_EQ(ICEDVR_GetRecordingInfo("/media/rec", &info), 1);
    EXPECT_GT(info.length, lengthAtStart);
    EXPECT_FALSE(shifted.has(icedvr_play_event_no_data_end)) << "the time-shift ran dry";
    ASSERT_EQ(ICEDVR_PlaybackStop(shift), 1);
    EXPECT_TRUE(shifted.has(icedvr_play_event_stopped));
    ASSERT_TRUE(wrapper->pelkoExitPVR(0));

    ASSERT_TRUE(waitLong([&] { return boxSeconds() - begun >= std::chrono::seconds(60); }));
    ASSERT_EQ(ICEDVR_RecordStop(rec), 1);
    EXPECT_FALSE(recorded.has(icedvr_record_event_write_failed) || recorded.has(icedvr_record_event_disk_full));
    ASSERT_EQ(ICEDVR_GetRecordingInfo("/media/rec", &info), 1);
    EXPECT_GE(info.length, 55u);
}

// Through ICEDVR: a recording of a minute, time-shifted into adapter 1 while it goes on,
// with pause (the picture held is FFmpeg's), resume, a jump and each trick speed.
TEST_F(PelkoDvr, TimeShiftsAMinuteWithPauseAJumpAndTrickSpeeds) {
    DvrEvents recorded, played;
    ICEDVR_RecordParams params{};
    unsigned mask = 0;
    ASSERT_TRUE(COrmelStbPelkoWrapper::pelkoMapOrmelStbStreamTypes(&eins, &params, &mask));
    ICEDVR_RecordingHandle rec = ICEDVR_RecordStart("/media/rec", 0, &params, DvrEvents::onRecord, &recorded);
    ASSERT_NE(rec, nullptr);
    ICEDVR_RecordingInfo info{};
    ASSERT_TRUE(waitLong([&] { return ICEDVR_GetRecordingInfo("/media/rec", &info) == 1 && info.length >= 60; }));
    EXPECT_FALSE(recorded.has(icedvr_record_event_write_failed) || recorded.has(icedvr_record_event_disk_full));
    ASSERT_EQ(ICEDVR_GetRecordingInfo("/media/rec", &info), 1);
    const std::string ndx = readBoxFile("/media/rec.ndx");
    const std::set<std::int64_t> iPictures = iPicturesOf(hostPath("/media/rec.ts"));
    ASSERT_GE(std::count(ndx.begin(), ndx.end(), 'I'), 5);
    ASSERT_FALSE(iPictures.empty());
    ICEDVR_RecordingHandle play = ICEDVR_PlaybackStart(0, "/media/rec", DvrEvents::onPlay, &played, 1);
    ASSERT_NE(play, nullptr);
    ASSERT_TRUE(wrapper->pelkoWatchFromDvr(&eins, 0));
    ASSERT_TRUE(waitLong([&] { return ICEDVR_PlaybackGetTime(play) >= 3; }));
    ASSERT_TRUE(pictureOtherThan(shownPts())) << "no picture";

    // Paused, the picture held on the screen is FFmpeg's decode of the recording there.
    ASSERT_EQ(ICEDVR_PlaybackSetSpeed(play, 0), 1);
    std::int64_t held = 0;
    ASSERT_TRUE(waitLong([&] {
        held = shownPts();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        double seconds = 0;
        DirectFBManager_getMediaPosition(DFBM_LAYER_VIDEO, &seconds);
        return held != 0 && held == shownPts() && std::llround(seconds * 90000) == held;
    })) << "the picture does not hold still";
    stb::screen::PictureReader reader;
    stb::screen::Picture shot;
    ASSERT_EQ(reader.fetch(shot, 60000), stb::screen::ReadResult::Ok) << reader.path();
    std::string error;
    const vt::Picture want = vt::ffmpegFrame(hostPath("/media/rec.ts"), "0:i:257", double(held) / 90000.0, shot.width,
                                             shot.height, &error);
    ASSERT_FALSE(want.pixels.empty()) << error;
    vt::Picture got;
    got.width = shot.width;
    got.height = shot.height;
    got.pixels = shot.pixels;
    EXPECT_GE(vt::psnr(got, want), 35.0) << "at " << double(held) / 90000.0 << " s";

    // Resumed, it plays on from there.
    const int pausedAt = ICEDVR_PlaybackGetTime(play);
    ASSERT_EQ(ICEDVR_PlaybackSetSpeed(play, 1000), 1);
    ASSERT_TRUE(pictureOtherThan(held));
    ASSERT_TRUE(waitLong([&] { return ICEDVR_PlaybackGetTime(play) > pausedAt; }));

    // A jump lands at the time asked and plays on from there.
    ASSERT_EQ(ICEDVR_PlaybackSetTime(play, 30), 1);
    ASSERT_TRUE(waitLong([&] { return std::abs(ICEDVR_PlaybackGetTime(play) - 30) <= 3; }))
        << ICEDVR_PlaybackGetTime(play);
    ASSERT_TRUE(pictureOtherThan(shownPts()));

    // Each trick speed: smooth ones move the picture on the provider, the others show the
    // I pictures of the index, forward or backward.
    struct SpeedCase {
        int thousandths;
        bool iPictures;
    };
    for (const SpeedCase& c : {SpeedCase{500, false}, {2000, false}, {4000, false}, {8000, true}, {16000, true},
                               {-2000, true}, {-8000, true}, {-32000, true}}) {
        SCOPED_TRACE(c.thousandths);
        // Jumps are refused until the trick mode before has ended.
        const int to = c.thousandths < 0 && ICEDVR_PlaybackGetTime(play) < 25   ? 45
                       : c.thousandths > 0 && ICEDVR_PlaybackGetTime(play) > 40 ? 15
                                                                                : -1;
        if (to > 0) {
            ASSERT_TRUE(waitLong([&] { return ICEDVR_PlaybackSetTime(play, to) == 1; }));
            ASSERT_TRUE(waitLong([&] { return std::abs(ICEDVR_PlaybackGetTime(play) - to) <= 3; }));
        }
        const std::int64_t before = shownPts();
        const int from = ICEDVR_PlaybackGetTime(play);
        ASSERT_EQ(ICEDVR_PlaybackSetSpeed(play, c.thousandths), 1);
        EXPECT_TRUE(waitLong([&] { return ICEDVR_PlaybackGetSpeed(play) == std::abs(c.thousandths); }))
            << ICEDVR_PlaybackGetSpeed(play);
        ASSERT_TRUE(waitLong([&] {
            const int at = ICEDVR_PlaybackGetTime(play);
            return c.thousandths > 0 ? at > from + 1 : at < from - 1;
        })) << "from " << from << " s at " << ICEDVR_PlaybackGetTime(play) << " s";
        if (c.iPictures)
            ASSERT_TRUE(waitLong([&] { return shownPts() != before && iPictures.count(shownPts()); }))
                << "shown " << shownPts();
        else
            ASSERT_TRUE(pictureOtherThan(before));
        ASSERT_EQ(ICEDVR_PlaybackSetSpeed(play, 1000), 1);
    }

    ASSERT_EQ(ICEDVR_PlaybackStop(play), 1);
    EXPECT_FALSE(played.has(icedvr_play_event_read_failed));
    wrapper->pelkoExitPVR(0);
    ASSERT_EQ(ICEDVR_RecordStop(rec), 1);
}

// The jobs' path through the wrapper: a recording and its time-shift, the times the jobs
// show, speed and jumps, the end of the recording as the jobs' notice.
TEST_F(PelkoDvr, RecordsTimeShiftsAndPlaysBackThroughTheWrapper) {
    void* job = reinterpret_cast<void*>(intptr_t(23));
    const unsigned rec = wrapper->pelkoStartRecording("/media/prog", 0, &eins, job);
    ASSERT_NE(rec, 0u);
    ASSERT_TRUE(waitLong([&] { return wrapper->pelkoGetRechandleTime(rec) >= 10; }));
    const unsigned shift = wrapper->pelkoStartPlaybackTimeshift(0, "/media/prog", job);
    ASSERT_NE(shift, 0u);
    ASSERT_TRUE(wrapper->pelkoWatchFromDvr(&eins, 0));
    ASSERT_TRUE(pictureOtherThan(0)) << "no picture from the time-shift";
    int position = -1, remaining = -1;
    ASSERT_TRUE(waitLong([&] { return wrapper->pelkoGetPlayhandleTimes(shift, &position, &remaining) && position >= 3; }));
    EXPECT_GE(remaining, 0) << "the time-shift is never ahead of its recording";
    ASSERT_EQ(wrapper->pelkoPlaySetSpeed(shift, 2000), 1);
    ASSERT_TRUE(waitLong([&] { return wrapper->pelkoGetPlayhandleTimes(shift, &position, &remaining) && position >= 6; }));
    ASSERT_EQ(wrapper->pelkoPlaySetSpeed(shift, 1000), 1);
    ASSERT_TRUE(wrapper->pelkoStopPlayback(shift));
    EXPECT_FALSE(wrapper->pelkoStopPlayback(shift)) << "stopped already";
    ASSERT_TRUE(wrapper->pelkoExitPVR(0));
    ASSERT_EQ(wrapper->pelkoStopShowVideo(0, 0, true), 0);

    ASSERT_TRUE(waitLong([&] { return wrapper->pelkoGetRechandleTime(rec) >= 25; }));
    ASSERT_TRUE(wrapper->pelkoStopRecording(rec));
    EXPECT_FALSE(wrapper->pelkoStopRecording(rec)) << "stopped already";
    const int length = wrapper->pelkoGetRechandleTime(rec);  // the finished set's length file
    EXPECT_GE(length, 25);
    EXPECT_FALSE(noticed(O_STB_RECORDING_ERROR));

    // In the playback job's order: the decoders on the playback input first, then the
    // player (which would otherwise feed a finished recording to no decoder).
    ASSERT_TRUE(wrapper->pelkoWatchFromDvr(&eins, 0));
    const unsigned play = wrapper->pelkoStartPlaybackRecording(0, "/media/prog", job);
    ASSERT_NE(play, 0u);
    ASSERT_TRUE(pictureOtherThan(shownPts())) << "no picture from the recording";
    ASSERT_TRUE(waitLong([&] { return wrapper->pelkoGetPlayhandleTimes(play, &position, &remaining) && position >= 2; }));
    EXPECT_EQ(position + remaining, length);
    ASSERT_TRUE(waitLong([&] { return wrapper->pelkoPlaySetTime(play, length - 10); }));
    ASSERT_TRUE(waitLong([&] {
        return wrapper->pelkoGetPlayhandleTimes(play, &position, &remaining) && position >= length - 12 && remaining <= 12;
    })) << position;
    ASSERT_TRUE(waitLong([&] { return noticed(O_STB_JOB_PLAYBACK_END_OF_FILE); }));
    {
        std::lock_guard<std::mutex> l(mutex_);
        EXPECT_EQ(std::count(notices.begin(), notices.end(), std::make_pair(int32_t(O_STB_JOB_PLAYBACK_END_OF_FILE), int32_t(23))), 1);
    }
    ASSERT_TRUE(wrapper->pelkoStopPlayback(play));
    ASSERT_TRUE(wrapper->pelkoExitPVR(0));
}

// An MP3 file made by ffmpeg: its sound reaches the sink, and its end reaches the job as
// the end-of-file notice through the media player's callback.
TEST_F(PelkoLive, PlaysAnMp3FileToItsEnd) {
    if (!stb::test::haveProgram("ffmpeg")) GTEST_SKIP() << "no FFmpeg";
    start();
    const std::string host = hostPath("/media/tone.mp3");
    ASSERT_TRUE(stb::test::makeParents(host));
    auto made = stb::test::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                       "sine=frequency=440:duration=3", "-ac", "2", "-ar", "44100", "-c:a",
                                       "libmp3lame", "-b:a", "128k", "-y", host},
                                      {}, {}, 120000);
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    ASSERT_EQ(wrapper->pelkoStartMediaPlayback("/media/tone.mp3", true, KvQSTBOutputInterface::MEDIA_TYPE_MP3), 0);
    ASSERT_TRUE(waitLong([&] { return noticed(O_STB_JOB_PLAYBACK_END_OF_FILE); }));
    const std::string wav = readBoxFile("/sim/audio/out.wav");
    ASSERT_GT(wav.size(), 44u + 44100u);
    int peak = 0;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, &wav[i], sizeof v);
        peak = std::max(peak, std::abs(int(v)));
    }
    EXPECT_GT(peak, 1000) << "the tone is in the sink";
    // The core's stop closes the media player: nothing of it is left to tell a core started
    // again of the end of what the main video layer plays next.
    wrapper->closeWrapper();
    started_ = false;
    EXPECT_EQ(ICE_MediaPlayerCallback(ICE_MediaPlayerInstance(), nullptr), nullptr);
}

// A media file whose first sound is DTS, which the chip does not decode, plays the next
// track: the provider is given that track, not merely its codec's name, so files whose
// tracks share a codec or list DTS first play the sound chosen.
TEST_F(PelkoLive, AMediaFileWhoseFirstSoundIsDtsPlaysItsNextTrack) {
    if (!stb::test::haveProgram("ffmpeg")) GTEST_SKIP() << "no FFmpeg";
    start();
    const std::string host = hostPath("/media/two.mkv");
    ASSERT_TRUE(stb::test::makeParents(host));
    auto made = stb::test::runProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-f",
         "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=48000", "-f", "lavfi", "-i",
         "sine=frequency=880:duration=3:sample_rate=48000", "-map", "0", "-map", "1", "-map", "2", "-c:v",
         "mpeg2video", "-c:a:0", "dca", "-strict", "-2", "-ac:a:0", "2", "-c:a:1", "mp2", "-ac:a:1", "2", "-y", host},
        {}, {}, 120000);
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    ASSERT_EQ(wrapper->pelkoInitMediaParser(), 0);
    ASSERT_EQ(wrapper->pelkoProbeMediaFileInfo("/media/two.mkv"), 0);
    ASSERT_EQ(wrapper->pelkoStartMediaAV("/media/two.mkv"), 0);
    IDirectFBVideoProvider* provider = DirectFBManager_GetVideoProvider(0);
    ASSERT_NE(provider, nullptr);
    DFBStreamDescription d{};
    ASSERT_EQ(provider->GetStreamDescription(provider, &d), DFB_OK);
    EXPECT_STREQ(d.audio.encoding, "MPEG") << "the sound played is the second track's (MP2)";
    EXPECT_EQ(wrapper->pelkoStopMediaAV(), 0);
}

// Without the sound device the sound start fails with its code.
TEST_F(PelkoLive, WithoutTheSoundDeviceTheSoundStartFails) {
    ASSERT_EQ(stb::dfb::create(&dfb_, {720, 576}), DFB_OK);
    DirectFBManager_installHooks();
    ASSERT_EQ(wrapper->initPelkoDVR(dfb_), 0);
    started_ = true;
    ASSERT_EQ(std::remove(hostPath("/etc/asound.conf").c_str()), 0);
    EXPECT_EQ(wrapper->initPelkoSound(), O_STB_SOUND_FAILURE);
}

}  // namespace
