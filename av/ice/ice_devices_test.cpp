// The ICE device functions on the stand-in platform: the mixer elements through ALSA,
// the audio decoder's filters on the simulated adapters, the HDMI transmitter with its
// event thread, the SCART switch and analogue encoder, the system clock and the reboot.
#include <gtest/gtest.h>

#include <climits>
#include <linux/dvb/frontend.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "air/generator.h"
#include "air/network_truth.h"
#include "alsa/mixer_controls.h"
#include "devport/devport.h"
#include "dvb/air_tuning.h"
#include "dvb/recording_decoder_sink.h"
#include "dvb/sim_dvb.h"
#include "ice/dvb_devices.h"
#include "ice/frontend_reader.h"
#include "ice/ice_audio.h"
#include "ice/ice_config.h"
#include "ice/ice_hardware.h"
#include "ice/ice_hdmi.h"
#include "ice/ice_media_player.h"
#include "ice/ice_scart.h"
#include "ice/ice_stc.h"
#include "ice/ice_test_support.h"
#include "ice/pid_filter.h"
#include "kitdev/sim_kitdev.h"
#include "sound/alsa_setup.h"
#include "system/system_command.h"
#include "testing/box_root_test.h"
#include "testing/test_data.h"

namespace {

namespace sim = stb::sim::dvb;
namespace kd = stb::sim::kitdev;
using namespace std::chrono_literals;

using stb::icetest::waitFor;

using stb::icetest::Held;
using stb::icetest::threadNamed;

// ---------------------------------------------------------------------------------------
// Mixer

class IceMixer : public stb::test::BoxRootTest {
protected:
    // The volume control is set before the audio starts because the mixer reads it only while
    // opening: 0 makes "Decoder" the volume element. Country code 20 keeps the limit of code 4 out
    // of the way until a test asks for it.
    void SetUp() override {
        BoxRootTest::SetUp();
        ASSERT_TRUE(stb::sound::setUpAlsa());
        ICE_Config_SetVolumeControl(0);
        ICE_Config_SetCountryCode(20);
        const ICE_AudioParams params{0};
        ASSERT_EQ(ICE_AudioInit(&params), 1);
        audio_ = ICE_AudioOpen(&params);
        ASSERT_NE(audio_, nullptr);
    }
    void TearDown() override {
        // The mixer is global. Left open, it would make the next ICE_AudioMixerInit return at
        // once, without setting the elements for the next test.
        ICE_AudioMixerClose();
        BoxRootTest::TearDown();
    }
    // Reads the state file under the test's root instead of asking the mixer, so a test sees what
    // was really stored. The key is name and index, such as "Decoder Routing,0"; the first value
    // is returned, or -1 for a missing or empty control.
    long value(const char* name, unsigned index = 0) {
        const auto values = stb::alsa::load(stb::alsa::stateFile(rootDir()));
        const std::string key = std::string(name) + "," + std::to_string(index);
        const auto it = values.find(key);
        return it == values.end() || it->second.empty() ? -1 : it->second[0];
    }
    ICE_AudioHandle* audio_ = nullptr;
};

TEST_F(IceMixer, StartSetsTheBoxElementsAndVolumeMovesTheDecoder) {
    // Volume control 0 puts SCART at its maximum and leaves the decoder, now the volume element,
    // at its minimum.
    EXPECT_EQ(value("SCART Playback Volume"), 100);
    EXPECT_EQ(value("Decoder Playback Volume"), 0);
    EXPECT_EQ(value("Decoder Balance Playback Volume"), 50);
    EXPECT_EQ(value("Output Amplification Playback Volume", 0), 31);
    EXPECT_EQ(value("Output Amplification Playback Volume", 1), 31);
    EXPECT_EQ(value("Decoder Routing"), 1);  // stereo
    ASSERT_EQ(ICE_AudioVolume(audio_, 60), 1);
    EXPECT_EQ(value("Decoder Playback Volume"), 60);
    // Country code 4 limits MPEG audio to a quarter of the range.
    ICE_Config_SetCountryCode(4);
    // The maximum of 100 becomes 100 / 4 = 25, and full volume then gives 0 + 100 * 25 / 100 = 25.
    ASSERT_EQ(ICE_AudioVolume(audio_, 100), 1);
    EXPECT_EQ(value("Decoder Playback Volume"), 25);
    EXPECT_EQ(ICE_AudioVolume(nullptr, 10), 0);
}

// One call and what must follow from it: its result and the item index then stored for the
// element.
struct RoutingCase {
    // Becomes the test's name, so it must be unique and made of letters and digits.
    const char* what;
    std::function<int(ICE_AudioHandle*)> call;
    const char* element;
    int result;
    long item;  // -1: left as it was
};

class IceMixerRouting : public IceMixer, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(IceMixerRouting, SetsTheNamedItem) {
    // Read before the call, so that a case with item -1 can prove the element was left alone.
    const long before = value(GetParam().element);
    EXPECT_EQ(GetParam().call(audio_), GetParam().result);
    EXPECT_EQ(value(GetParam().element), GetParam().item < 0 ? before : GetParam().item);
}

// The two bad values differ on purpose in their result: HDMI answers 1 and the channel mode 0, yet
// neither moves its element. A null handle fails before the element is looked up.
INSTANTIATE_TEST_SUITE_P(
    Table, IceMixerRouting,
    ::testing::Values(
        RoutingCase{"HdmiSpdif", [](ICE_AudioHandle*) { return ICE_SetAudioHdmiRouting(nullptr, 1); }, "HDMI Routing", 1, 1},
        RoutingCase{"HdmiOff", [](ICE_AudioHandle*) { return ICE_SetAudioHdmiRouting(nullptr, 2); }, "HDMI Routing", 1, 2},
        RoutingCase{"HdmiBadValue", [](ICE_AudioHandle*) { return ICE_SetAudioHdmiRouting(nullptr, 9); }, "HDMI Routing", 1, -1},
        RoutingCase{"ChannelMono", [](ICE_AudioHandle* a) { return ICE_SetAudioChannelMode(a, 0); }, "Decoder Routing", 1, 0},
        RoutingCase{"ChannelRightOnly", [](ICE_AudioHandle* a) { return ICE_SetAudioChannelMode(a, 3); }, "Decoder Routing", 1, 3},
        RoutingCase{"ChannelBadValue", [](ICE_AudioHandle* a) { return ICE_SetAudioChannelMode(a, 7); }, "Decoder Routing", 0, -1},
        RoutingCase{"ChannelNoHandle", [](ICE_AudioHandle*) { return ICE_SetAudioChannelMode(nullptr, 0); }, "Decoder Routing", 0, -1},
        RoutingCase{"SpdifDisabled", [](ICE_AudioHandle*) { return ICE_AudioSetSpdifRouting(2); }, "SPDIF Routing", 1, 2}),
    [](const ::testing::TestParamInfo<RoutingCase>& i) { return std::string(i.param.what); });

// The S/PDIF output carries the burst only for AC-3, and only while the sound is on;
// turning the sound back on applies it again.
TEST_F(IceMixer, DigitalOutFollowsTheCodecAndTheVolume) {
    ICE_AudioSetDigitalBurstOut();  // silent: nothing changes yet
    EXPECT_EQ(value("SPDIF Routing"), 0);
    // The volume leaves 0, so the mode stored while silent is applied once the new volume is set.
    ASSERT_EQ(ICE_AudioVolume(audio_, 40), 1);
    EXPECT_EQ(value("SPDIF Routing"), 1);  // "Burst"
    int mode = -1;
    ICE_AudioGetDigitalOut(&mode);
    EXPECT_EQ(mode, ICE_AUDIO_DIGITAL_BURST);
    // Moves the element to PCM without changing the stored mode. Going to 0 applies the stored
    // mode while the volume is still 40, and going to 30 applies it again, so the burst must be
    // back at the end.
    ASSERT_EQ(ICE_AudioSetSpdifRouting(0), 1);
    ASSERT_EQ(ICE_AudioVolume(audio_, 0), 1);
    ASSERT_EQ(ICE_AudioVolume(audio_, 30), 1);
    EXPECT_EQ(value("SPDIF Routing"), 1);
}

// Needs no box: the calls must refuse device 1 and a null handle by their arguments alone. Stream
// types 0 to 4 are known, and 5 is the first one beyond.
TEST(IceAudio, OnlyDeviceZeroAndKnownTypes) {
    const ICE_AudioParams other{1};
    EXPECT_EQ(ICE_AudioInit(&other), 0);
    EXPECT_EQ(ICE_AudioOpen(&other), nullptr);
    EXPECT_EQ(ICE_AudioStart(nullptr, 0x100, nullptr, nullptr, 0), 0);
    EXPECT_EQ(ICE_AudioStop(nullptr), 0);
    for (int t = 0; t <= 4; ++t) EXPECT_EQ(ICE_IsAudioStreamTypeSupported(t), 1);
    EXPECT_EQ(ICE_IsAudioStreamTypeSupported(5), 0);
    EXPECT_EQ(ICE_AudioPause(nullptr), 0);
}

// ---------------------------------------------------------------------------------------
// Audio decoding on the simulated adapters

constexpr std::uint32_t kHz = 498000000;
// The MPEG sound on the multiplex at kHz. The tests below use its neighbours as well: 0x1F5 as the
// PCR PID and 0x1F7 for the refused AC-3 start.
constexpr int kAudioPid = 0x1F6;

// Runs the DVB core on a simulated adapter already tuned to kHz. Adapter 0 carries the PID filters
// that the tests count, and adapter 1 is the decoder side, which some tests take away.
class IceAudioLive : public stb::icetest::LiveAdapterTest {
protected:
    void SetUp() override {
        LiveAdapterTest::SetUp();
        ASSERT_EQ(dvbCoreStart(), 1);
        ASSERT_TRUE(tune(kHz));
        const ICE_AudioParams params{0};
        audio_ = ICE_AudioOpen(&params);
        ASSERT_NE(audio_, nullptr);
    }
    void TearDown() override {
        // Audio ends before the core whose filters and reader it uses. The result is not checked:
        // a test may have stopped the audio already, and a null handle from a failed set-up just
        // gives 0.
        ICE_AudioStop(audio_);
        dvbCoreStop();
        LiveAdapterTest::TearDown();
    }
    ICE_AudioHandle* audio_ = nullptr;
};

TEST_F(IceAudioLive, MpegAudioReachesTheDecoderThroughTheFeed) {
    ASSERT_EQ(ICE_AudioStart(audio_, kAudioPid, nullptr, nullptr, ICE_AUDIO_STREAM_MPEG), 1);
    EXPECT_EQ(ICE_AudioPid(audio_), kAudioPid);
    // Equality, not a bit test: the audio and video user must be the sole holder of this PID.
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, kAudioPid), unsigned(PID_FILTER_USER_AV));
    EXPECT_TRUE(sink_->waitForPackets(kAudioPid, 50, 30s));
    // The same PID again changes nothing.
    EXPECT_EQ(ICE_AudioStart(audio_, kAudioPid, nullptr, nullptr, ICE_AUDIO_STREAM_MPEG), 1);
    ASSERT_EQ(ICE_AudioStop(audio_), 1);
    EXPECT_EQ(ICE_AudioPid(audio_), -1);
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, kAudioPid), 0u);
    EXPECT_EQ(FrontEndReadThread_isLiveStopped(dvbCoreFrontEndReader()), 1);
    const auto log = sink_->routeLog();
    // One route added and one removed. Had the repeated start above routed the PID again, the log
    // would be longer.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].substr(0, 1), "+");
    EXPECT_EQ(log[1].substr(0, 1), "-");
}

// AC-3 has no decoder here: the start says so, stops the running audio, starts nothing.
TEST_F(IceAudioLive, Ac3IsRefusedAndLeavesNothingRunning) {
    // MPEG runs first so that the refused start has something to stop; afterwards neither the old
    // PID nor the new one may have a filter user.
    ASSERT_EQ(ICE_AudioStart(audio_, kAudioPid, nullptr, nullptr, ICE_AUDIO_STREAM_MPEG), 1);
    EXPECT_EQ(ICE_AudioStart(audio_, 0x1F7, nullptr, nullptr, ICE_AUDIO_STREAM_AC3), 0);
    EXPECT_EQ(ICE_AudioPid(audio_), -1);
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, kAudioPid), 0u);
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, 0x1F7), 0u);
}

// A start that fails half-way keeps no PID and leaves no filter: a retry really starts.
TEST_F(IceAudioLive, AFailedStartKeepsNoPidAndUndoesItsFilters) {
    sim::setAbsent(1, true);  // the decoder side does not open
    EXPECT_EQ(ICE_AudioStart(audio_, kAudioPid, nullptr, nullptr, ICE_AUDIO_STREAM_MPEG), 0);
    EXPECT_EQ(ICE_AudioPid(audio_), -1);
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, kAudioPid), 0u);
    // The live feed must be stopped again too, not just the filter on adapter 0.
    EXPECT_EQ(FrontEndReadThread_isLiveStopped(dvbCoreFrontEndReader()), 1);
    sim::setAbsent(1, false);
    // Had the failed start kept the PID, this call would count as a repeat of the same PID and
    // return 1 without starting; the packets awaited next rule that out.
    ASSERT_EQ(ICE_AudioStart(audio_, kAudioPid, nullptr, nullptr, ICE_AUDIO_STREAM_MPEG), 1);
    EXPECT_TRUE(sink_->waitForPackets(kAudioPid, 10, 30s));
}

// Follows one handle through a failed start, a good one, a repeat and a clear. After each change
// the kept PID or the filter's users on adapter 0 are compared, so the two cannot drift apart
// unnoticed.
TEST_F(IceAudioLive, PcrPidIsKeptOnlyAfterASuccessfulStart) {
    ICE_StcHandle* stc = ICE_StcOpen(0);
    ASSERT_NE(stc, nullptr);
    uint32_t clock[2];
    // The clock cannot be read until a PCR PID is set.
    EXPECT_EQ(ICE_StcGetClock(stc, clock), 0);  // no PCR PID
    sim::setAbsent(1, true);
    EXPECT_EQ(ICE_StcSetPcrPid(stc, 0x1F5), 0);
    EXPECT_EQ(ICE_StcPcrPid(stc), -1);
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, 0x1F5), 0u);
    sim::setAbsent(1, false);
    ASSERT_EQ(ICE_StcSetPcrPid(stc, 0x1F5), 1);
    EXPECT_EQ(ICE_StcPcrPid(stc), 0x1F5);
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, 0x1F5), unsigned(PID_FILTER_USER_PCR));
    // Setting the same PID again succeeds, and the single clear that follows still removes the
    // filter: repeats are not counted.
    EXPECT_EQ(ICE_StcSetPcrPid(stc, 0x1F5), 1);
    ASSERT_EQ(ICE_StcClearPcrPid(stc), 1);
    EXPECT_EQ(DeDupedDvbPidFilter_users(0, 0x1F5), 0u);
    ICE_StcClose(stc);
    EXPECT_EQ(ICE_StcOpen(1), nullptr);
}

// The PCR filter is cleared by the input it was set on, whatever input was selected since:
// a live PID cleared during playback leaves no tuner filter; a playback PID cleared once
// live TV is back clears (it has no tuner filter to stop).
TEST_F(IceAudioLive, ThePcrFilterIsClearedByTheInputItWasSetOn) {
    ICE_StcHandle* stc = ICE_StcOpen(0);
    ASSERT_NE(stc, nullptr);
    // Each case sets the PID on one input and clears it with the other one selected.
    struct Case {
        const char* what;
        int setOn, clearedOn;
    } cases[] = {{"live, then playback", ICE_SOURCE_LIVE, ICE_SOURCE_PLAYBACK},
                 {"playback, then live", ICE_SOURCE_PLAYBACK, ICE_SOURCE_LIVE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ICE_StcSelectSource(stc, c.setOn);
        ASSERT_EQ(ICE_StcSetPcrPid(stc, 0x1F5), 1);
        // The input changes while the PID is set. The clear must go by the input in use at
        // ICE_StcSetPcrPid, or the live case would leave its tuner filter behind.
        ICE_StcSelectSource(stc, c.clearedOn);
        EXPECT_EQ(ICE_StcClearPcrPid(stc), 1);
        EXPECT_EQ(ICE_StcPcrPid(stc), -1);
        EXPECT_EQ(DeDupedDvbPidFilter_users(0, 0x1F5), 0u);
    }
    ICE_StcSelectSource(stc, ICE_SOURCE_LIVE);
    ICE_StcClose(stc);
}

// ---------------------------------------------------------------------------------------
// HDMI

class IceHdmi : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        // Taken after the base set-up, so what that holds is part of the starting point and not
        // reported as left behind.
        before_ = Held::now();
    }
    void TearDown() override {
        // Must come before the comparison, or a running event thread would count as left behind.
        // It also runs when the test has already terminated HDMI or never started it, so a
        // needless terminate must do no harm.
        ICE_HDMITerminate();
        EXPECT_EQ(Held::now(), before_) << "left behind";
        BoxRootTest::TearDown();
    }
    Held before_;
};

TEST_F(IceHdmi, EventThreadRunsTakesEventsAndEndsOnTerminate) {
    ASSERT_EQ(ICE_HDMIInit(), 1);
    // The thread gets its name only once it runs, so the test waits for the name instead of
    // looking once.
    EXPECT_FALSE(stb::icetest::waitForThreadNamed("$HDMIEVTS").empty());
    kd::setHdmiSink(2);
    kd::raiseHdmiEvent(0x03);  // hot-plug state unknown: only printed
    // Events are counted on the event thread, so the count is polled and not read straight after
    // raising them.
    EXPECT_TRUE(waitFor([] { return ICE_HDMIEventCount() >= 2; }));
    ICE_HDMITerminate();  // the thread is blocked in its request: woken and ended
    EXPECT_TRUE(threadNamed("$HDMIEVTS").empty());
}

TEST_F(IceHdmi, TheDriverEndsTheEventStream) {
    ASSERT_EQ(ICE_HDMIInit(), 1);
    // This event makes the thread leave by itself, with no ICE_HDMITerminate; the one in TearDown
    // then meets a thread that is already gone.
    kd::raiseHdmiEvent(0x80);
    EXPECT_TRUE(waitFor([] { return threadNamed("$HDMIEVTS").empty(); }));
}

TEST_F(IceHdmi, MuteDisablesTheOutputUnlessNoSinkIsThere) {
    ASSERT_EQ(ICE_HDMIMute(), 1);
    EXPECT_FALSE(kd::hdmiOutputEnabled());
    ASSERT_EQ(ICE_HDMIUnmute(), 1);
    EXPECT_TRUE(kd::hdmiOutputEnabled());
    // Without a sink the mute still reports success but leaves the output enabled, so 1 from
    // ICE_HDMIMute does not prove that the output is off.
    kd::setHdmiSink(0);
    EXPECT_EQ(ICE_HDMIGetSinkType(), 0);
    ASSERT_EQ(ICE_HDMIMute(), 1);
    EXPECT_TRUE(kd::hdmiOutputEnabled());
}

TEST_F(IceHdmi, NoTransmitterFailsEveryCall) {
    // The marker file makes the simulated transmitter disappear. The sink type is then -1, to be
    // told apart from 0, which means a transmitter with no sink.
    writeBoxFile("/sim/vdenc0/absent", "");
    EXPECT_EQ(ICE_HDMIInit(), 0);
    EXPECT_EQ(ICE_HDMIMute(), 0);
    EXPECT_EQ(ICE_HDMIGetSinkType(), -1);
    EXPECT_TRUE(threadNamed("$HDMIEVTS").empty());
}

// ---------------------------------------------------------------------------------------
// SCART, analogue encoder, reboot

class IceScart : public stb::test::BoxRootTest {};

TEST_F(IceScart, SwitchingOnAndOffSetsBothScarts) {
    // The aspect ratio and output mode are globals that the switch-on works from, so they are set
    // before the call.
    current_video_aspect_ratio = ICE_SCART_ASPECT_16_9;
    current_video_output_mode = 1;
    ASSERT_EQ(ICE_ScartOnOff(0, 1), 1);
    EXPECT_EQ(kd::scartSetting("aspect", 0), "1");
    EXPECT_EQ(kd::scartSetting("control", 0), "0");
    EXPECT_EQ(kd::scartSetting("control", 1), "0");
    EXPECT_EQ(kd::scartSetting("register", 0), "110");
    EXPECT_EQ(kd::scartSetting("register", 1), "110");
    ASSERT_EQ(ICE_ScartOnOff(0, 0), 1);
    EXPECT_EQ(kd::scartSetting("control", 0), "3");
    EXPECT_EQ(kd::scartSetting("control", 1), "3");
    // The device log is kept as it stands after the calls for SCART 0. An identical log later
    // shows that the call for SCART 1 answered 1 without touching the switch.
    const std::string log = readBoxFile("/sim/uda3000/log");
    EXPECT_EQ(ICE_ScartOnOff(1, 1), 1);  // only SCART 0 is switched
    EXPECT_EQ(readBoxFile("/sim/uda3000/log"), log);
    writeBoxFile("/sim/uda3000/absent", "");
    EXPECT_EQ(ICE_ScartOnOff(0, 1), 0);
}

TEST_F(IceScart, OutputModeSetsTheEncoderSlaveAndUnmutes) {
    // The encoder's slave follows this global and not the mode argument alone: 2 with an HD
    // resolution, 0 without.
    current_output_resolution_is_HD = 1;
    ASSERT_EQ(ICE_ScartSetVideoOutputMode(0, 0), 1);
    EXPECT_EQ(kd::analogueSlave(), 2);
    EXPECT_FALSE(kd::analogueMuted());
    // Compares the first three settings only: three times two digits and a space make 9
    // characters.
    EXPECT_EQ(readBoxFile("/sim/vdenc1/dac").substr(0, 9), "13 13 13 ");
    current_output_resolution_is_HD = 0;
    ASSERT_EQ(ICE_ScartSetVideoOutputMode(0, 3), 1);
    EXPECT_EQ(kd::analogueSlave(), 0);
    EXPECT_EQ(current_video_output_mode, 3);
    // Mode 4 is refused, and the mode kept from the last good call must survive it.
    EXPECT_EQ(ICE_ScartSetVideoOutputMode(0, 4), 0);
    EXPECT_EQ(current_video_output_mode, 3);
}

TEST_F(IceScart, RebootGoesThroughTheRebootRecorder) {
    ICE_HardwareReboot();
    // The command is recorded instead of run, so the test machine stays up. The search includes
    // the leading space, so reboot must follow something else on the line.
    const auto cmds = stb::system::recordedCommands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_NE(cmds[0].find(" reboot"), std::string::npos) << cmds[0];
}

TEST_F(IceScart, FrontDisplayShowsFourCharacters) {
    // The display takes a pointer to its number, so the variable must live until the call is over.
    const int n = 42;
    const ICE_FrontDisplay d{0, &n};
    ASSERT_EQ(ICE_HardwareFrontDisplay(&d), 1);
    const int none = -1;
    // A value of -1 is accepted as well and does not count as a failure.
    const ICE_FrontDisplay dash{0, &none};
    ASSERT_EQ(ICE_HardwareFrontDisplay(&dash), 1);
    EXPECT_EQ(ICE_HardwareLed(3, 1), 0);  // not in the (empty) GPIO list
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Start and end of the device layer, standby

class IceHardware : public stb::test::BoxRootTest {};

TEST_F(IceHardware, InitStartsTheDvbCoreAndDestroyEndsEverything) {
    const Held before = Held::now();
    ASSERT_EQ(ICE_HardwareInit(nullptr), 1);
    EXPECT_NE(dvbCoreFrontEndReader(), nullptr);
    EXPECT_FALSE(stb::icetest::waitForThreadNamed("$FEREAD").empty());
    // Started separately but not terminated here: the comparison at the end holds only if
    // ICE_HardwareDestroy ends the HDMI thread too.
    ASSERT_EQ(ICE_HDMIInit(), 1);
    ICE_HardwareDestroy();
    EXPECT_EQ(dvbCoreFrontEndReader(), nullptr);
    EXPECT_EQ(Held::now(), before) << "left behind";
}

TEST_F(IceHardware, InitWithoutAnAdapterFailsAndHoldsNothing) {
    const Held before = Held::now();
    // With adapter 0 gone the start fails, and whatever it had taken by then must be given back
    // without a call to ICE_HardwareDestroy.
    sim::setAbsent(0, true);
    EXPECT_EQ(ICE_HardwareInit(nullptr), 0);
    EXPECT_EQ(Held::now(), before) << "left behind";
}

TEST_F(IceHardware, AWakeUpKeyEndsTheStandby) {
    ASSERT_EQ(ICE_HardwareInit(nullptr), 1);
    EXPECT_EQ(ICE_HardwareWakeupKey(5), 1);  // not in standby: passed on
    ICE_Config_SetWakeupKeyGroup(2);
    std::atomic<int> reason{-1};
    // ICE_HardwareStandby blocks until something wakes it, so it gets a thread of its own. The
    // long timer leaves the key as the cause of waking.
    std::thread standby([&] { reason.store(ICE_HardwareStandby(3600)); });
    // A key sent before standby is entered would be passed on with 1, as above, and would wake
    // nothing.
    ASSERT_TRUE(waitFor([] { return ICE_HardwareIsInStandby() == 1; }));
    EXPECT_EQ(ICE_HardwareWakeupKey(5), 0);  // swallowed, no wake in group 2
    EXPECT_EQ(ICE_HardwareIsInStandby(), 1);
    // Key 21 does wake in group 2. The result is 0 for both keys, so only the end of the standby
    // tells them apart.
    EXPECT_EQ(ICE_HardwareWakeupKey(21), 0);
    // The reason is stored by the other thread; joining first makes sure it is there to read.
    standby.join();
    EXPECT_EQ(reason.load(), ICE_WAKE_KEY);
    EXPECT_EQ(ICE_HardwareIsInStandby(), 0);
    // The group is global and would otherwise stay set for later tests.
    ICE_Config_SetWakeupKeyGroup(0);
    ICE_HardwareDestroy();
}

TEST_F(IceHardware, TheTimerEndsTheStandby) {
    ASSERT_EQ(ICE_HardwareInit(nullptr), 1);
    // No key is sent, so the call can run on the test's own thread and come back through its
    // timer.
    EXPECT_EQ(ICE_HardwareStandby(1), ICE_WAKE_TIMER);
    ICE_HardwareDestroy();
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Analogue resolution

struct ScreenCall {
    int resolution = 0, frequency = 0, scan = 0;
    int hides = 0, shows = 0, repositions = 0;
    bool mutedDuring = false;
};
// Global because the hooks are plain C function pointers: a lambda that captured anything could
// not become one.
ScreenCall screenCalls;

// A mode and what it must lead to: the three numbers handed to the screen hook, then the size and
// HD flag left in the globals.
struct ResolutionCase {
    int mode;
    int resolution, frequency, scan, width, height, hd;
};

class IceAnalogResolution : public stb::test::BoxRootTest, public ::testing::WithParamInterface<ResolutionCase> {
protected:
    void TearDown() override {
        // The hooks write into screenCalls, so they are taken out before another test can call
        // them.
        ICE_SetDirectFBHooks(nullptr);
        ICE_HDMITerminate();
        BoxRootTest::TearDown();
    }
};

TEST_P(IceAnalogResolution, SwitchesTheScreenWithTheOutputsMutedAround) {
    const ResolutionCase& c = GetParam();
    screenCalls = ScreenCall{};
    // Static because ICE_SetDirectFBHooks keeps the pointer: the table must outlive the call. It
    // is built once and shared by all the cases, so the record is reset separately above.
    static const ICE_DirectFBHooks hooks = [] {
        ICE_DirectFBHooks h{};
        // 2 reports the video layers as in use, and the test then expects them to be hidden, shown
        // and repositioned.
        h.instanceSetup = [] { return 2; };
        h.setScreenResolution = [](int screen, int r, int f, int s) {
            // A call for a screen other than 2 records -1, which matches no case in the table.
            screenCalls.resolution = screen == 2 ? r : -1;
            screenCalls.frequency = f;
            screenCalls.scan = s;
            // The outputs are muted while the screen changes.
            screenCalls.mutedDuring = kd::analogueMuted() && !kd::hdmiOutputEnabled();
            return 1;
        };
        // The comma expression counts the call and then returns 1, the hook's success.
        h.videoHide = [] { return ++screenCalls.hides, 1; };
        h.videoShow = [] { return ++screenCalls.shows, 1; };
        h.videoRedoPosition = [] { return ++screenCalls.repositions, 1; };
        return h;
    }();
    ICE_SetDirectFBHooks(&hooks);
    ASSERT_EQ(ICE_SetAnalogResolution(c.mode), 1);
    EXPECT_EQ(screenCalls.resolution, c.resolution);
    EXPECT_EQ(screenCalls.frequency, c.frequency);
    EXPECT_EQ(screenCalls.scan, c.scan);
    EXPECT_TRUE(screenCalls.mutedDuring);
    EXPECT_EQ(current_hor_screen_resolution, c.width);
    EXPECT_EQ(current_ver_screen_resolution, c.height);
    EXPECT_EQ(current_output_resolution_is_HD, c.hd);
    // Exactly once each: a second hide or a missing show would leave the video in the wrong state
    // after the change.
    EXPECT_EQ(screenCalls.hides, 1);
    EXPECT_EQ(screenCalls.shows, 1);
    EXPECT_EQ(screenCalls.repositions, 1);
    // The mute seen during the change must be gone on both outputs, and the global flag has to
    // agree with the encoder.
    EXPECT_FALSE(kd::analogueMuted());
    EXPECT_TRUE(kd::hdmiOutputEnabled());
    EXPECT_EQ(bAnalogOutputIsMuted, 0);
}

// Modes 3 to 5 repeat modes 0 to 2 with 64 in place of 32 as the frequency argument; size, scan
// and HD flag are the same. Both 1280x720 and 1920x1080 count as HD, 720x576 does not.
INSTANTIATE_TEST_SUITE_P(Table, IceAnalogResolution,
                         ::testing::Values(ResolutionCase{0, 4, 32, 1, 720, 576, 0},
                                           ResolutionCase{1, 64, 32, 2, 1280, 720, 1},
                                           ResolutionCase{2, 4096, 32, 1, 1920, 1080, 1},
                                           ResolutionCase{3, 4, 64, 1, 720, 576, 0},
                                           ResolutionCase{4, 64, 64, 2, 1280, 720, 1},
                                           ResolutionCase{5, 4096, 64, 1, 1920, 1080, 1}),
                         [](const ::testing::TestParamInfo<ResolutionCase>& i) {
                             return "Mode" + std::to_string(i.param.mode);
                         });

TEST(IceAnalogResolutionRefused, AModeAboveFive) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ICE_SetAnalogResolution(6), 0);
    // Pushes buffered text into the capture before it is read.
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ICE_SetAnalogResolution with wrong resolution\n");
    // The refusal leaves the initialisation working; it needs no hooks.
    EXPECT_EQ(ICE_AnalogResolutionInit(), 1);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// The generated network on the air

class IceGeneratedAir : public stb::icetest::LiveAdapterTest {
protected:
    void TearDown() override {
        ICE_AudioStop(audio_);
        dvbCoreStop();
        LiveAdapterTest::TearDown();
    }
    ICE_AudioHandle* audio_ = nullptr;
};

// Each television service of the generated network with MPEG audio: its sound reaches the
// decoders through the front-end reader's feed, and a recording of its video and sound
// takes whole packets of exactly those PIDs from the live ring.
TEST_F(IceGeneratedAir, ServicesReachTheDecodersAndTheRing) {
    ASSERT_TRUE(stb::icetest::layGeneratedAir(rootDir()));
    ASSERT_EQ(dvbCoreStart(), 1);
    FrontEndReadThreadHandle* reader = dvbCoreFrontEndReader();
    const ICE_AudioParams params{0};
    audio_ = ICE_AudioOpen(&params);
    // Counts the services that went through the whole check. Without it, a network whose services
    // were all skipped would pass.
    int tested = 0;
    for (const auto& mux : stb::air::syntheticNetwork().muxes) {
        // The front end of the previous multiplex is closed before the next is tuned, so one is
        // open at a time. The last one is left in fe_.
        if (fe_ >= 0) stb::devport::close(fe_);
        fe_ = sim::layCaptureAndTune(0, mux.frequencyHz, sim::airFile(mux.frequencyHz));
        ASSERT_GE(fe_, 0);
        // Without a lock no packets arrive, and the waits below would fail for the wrong reason.
        ASSERT_TRUE(sim::waitForStatus(0, FE_HAS_LOCK, true, 30s));
        for (const auto& service : mux.services) {
            // -1 marks a kind of stream the service does not have. The first video and the first
            // mp2 stream are kept, so later ones do not replace them.
            int video = -1, audio = -1, ac3 = -1;
            for (const auto& s : service.streams) {
                if (s.kind == stb::air::StreamKind::Video && video < 0) video = s.pid;
                if (s.kind == stb::air::StreamKind::Audio && s.codec == "mp2" && audio < 0) audio = s.pid;
                if (s.kind == stb::air::StreamKind::Audio && s.codec == "ac3") ac3 = s.pid;
            }
            // Radio services have no video PID and drop out here, as do scrambled ones and those
            // without mp2 sound.
            if (video < 0 || audio < 0 || service.scrambled) continue;
            SCOPED_TRACE(service.name);
            if (ac3 >= 0) {
                // No AC-3 decoder on this path: refused, nothing left running.
                EXPECT_EQ(ICE_AudioStart(audio_, ac3, nullptr, nullptr, ICE_AUDIO_STREAM_AC3), 0);
                EXPECT_EQ(ICE_AudioPid(audio_), -1);
                EXPECT_EQ(DeDupedDvbPidFilter_users(0, ac3), 0u);
            }
            ASSERT_EQ(ICE_AudioStart(audio_, audio, nullptr, nullptr, ICE_AUDIO_STREAM_MPEG), 1);
            EXPECT_TRUE(sink_->waitForPackets(std::uint16_t(audio), 20, 30s));
            // Only the video PID needs a recording filter: the sound already passes through the
            // one that ICE_AudioStart set.
            ASSERT_EQ(DeDupedDvbPidFilter_start(0, video, PID_FILTER_USER_RECORD), 1);
            FrontEndReadThread_setRecordingActive(reader, 1);
            std::set<int> seen;
            // Reads until both PIDs have turned up. A set ignores repeats, and the check inside
            // admits no other PID, so a size of 2 means video and sound.
            while (seen.size() < 2) {
                const char* data = nullptr;
                int len = 0;
                FrontEndReadThread_getDataToRecord(reader, &data, &len);
                ASSERT_NE(data, nullptr);
                // A transport stream packet has 188 bytes. A remainder would mean that a packet
                // was cut at the end of the block and the loop below would lose its place.
                ASSERT_EQ(len % 188, 0);
                for (int off = 0; off < len; off += 188) {
                    const auto* p = reinterpret_cast<const unsigned char*>(data + off);
                    // Each packet begins with the sync byte 0x47.
                    ASSERT_EQ(p[0], 0x47);
                    // The PID has 13 bits: the low five of the second byte and all of the third.
                    // Bytes 0x41 0xF6 give (0x01 << 8) | 0xF6 = 0x1F6.
                    const int pid = ((p[1] & 0x1F) << 8) | p[2];
                    ASSERT_TRUE(pid == video || pid == audio) << pid;
                    seen.insert(pid);
                }
                // Hands the block back to the ring; data must not be read after this.
                FrontEndReadThread_doneRecordData(reader, len);
            }
            // The recording ends before its filter does, and the audio stops last, so the next
            // service starts with no PID left from this one.
            FrontEndReadThread_setRecordingActive(reader, 0);
            ASSERT_EQ(DeDupedDvbPidFilter_stop(0, video, PID_FILTER_USER_RECORD), 1);
            ASSERT_EQ(ICE_AudioStop(audio_), 1);
            ++tested;
        }
    }
    // Every unscrambled television service of the network: 1, 2, 3, 4, 6 and 7.
    EXPECT_EQ(tested, 6);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Media player

std::vector<std::string> providerCalls;
int providerStarts = 1;

// A table that writes each step down as text, so a test can compare both the order and the
// arguments. Members not set stay null, and those steps are not taken. It is static because the
// installed pointer must stay valid.
const ICE_DirectFBHooks& recordingProvider() {
    static const ICE_DirectFBHooks hooks = [] {
        ICE_DirectFBHooks h{};
        h.stopVideo = [](int layer) { return providerCalls.push_back("stopVideo " + std::to_string(layer)), 1; };
        h.stopVideoProvider = [](int layer, int discard) {
            return providerCalls.push_back("stopProvider " + std::to_string(layer) + " " + std::to_string(discard)), 1;
        };
        h.setAudioLoop = [](int layer, int loop) {
            return providerCalls.push_back("loop " + std::to_string(layer) + " " + std::to_string(loop)), 1;
        };
        // The three PIDs are left unnamed and out of the record, so a change in them would not
        // show in these tests.
        h.startVideoProvider = [](const char* path, int layer, int mode, const char* v, const char* a, int, int, int) {
            providerCalls.push_back(std::string("start ") + path + " " + std::to_string(layer) + " " +
                                    std::to_string(mode) + " " + v + " " + a);
            return providerStarts;
        };
        h.videoSetMaxSmoothSpeed = [](int layer, int speed) {
            return providerCalls.push_back("smooth " + std::to_string(layer) + " " + std::to_string(speed)), 1;
        };
        h.getPosition = [](int) { return 1234LL; };
        return h;
    }();
    return hooks;
}

class IceMediaPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        // The record and the start result are global and still hold what the test before left in
        // them.
        providerCalls.clear();
        providerStarts = 1;
        ICE_SetDirectFBHooks(&recordingProvider());
        player_ = ICE_MediaPlayerOpen();
    }
    void TearDown() override { ICE_SetDirectFBHooks(nullptr); }
    ICE_MediaPlayerHandle* player_ = nullptr;
};

// Does nothing; the tests only compare its address.
void onEvent(int, int, void*) {}

TEST_F(IceMediaPlayer, PlaysTheFileOnLayerTwoAndStops) {
    ASSERT_EQ(ICE_MediaPlayerSelectStream(player_, "/media/usb/a.mp3", 0), 1);
    int user = 0;
    ASSERT_EQ(ICE_MediaPlayerPlay(player_, onEvent, nullptr, &user, 1), 1);
    ASSERT_EQ(ICE_MediaPlayerStop(player_), 1);
    // The order is part of the check: the layer is freed and the loop set before the start, and
    // the smooth speed follows it. "loop 2 1" comes from the last argument of the play call; the
    // last two entries come from the stop, which turns the loop off again.
    EXPECT_EQ(providerCalls, (std::vector<std::string>{"stopVideo 2", "stopProvider 2 1", "loop 2 1",
                                                      "start /media/usb/a.mp3 2 1 MPEG2 MP3", "smooth 2 7",
                                                      "stopProvider 2 1", "loop 2 0"}));
    void* got = nullptr;
    // The callback and its user pointer can still be fetched after the stop.
    EXPECT_EQ(ICE_MediaPlayerCallback(player_, &got), &onEvent);
    EXPECT_EQ(got, &user);
    EXPECT_EQ(ICE_MediaPlayerGetPosition(player_), 1234);
    // A null player gives -1, which cannot be mistaken for a real position.
    EXPECT_EQ(ICE_MediaPlayerGetPosition(nullptr), -1);
}

TEST_F(IceMediaPlayer, SelectionOneOnlyKeepsTheCallbacks) {
    ASSERT_EQ(ICE_MediaPlayerSelectStream(player_, "/media/usb/a.mp3", 1), 1);
    ASSERT_EQ(ICE_MediaPlayerPlay(player_, onEvent, nullptr, nullptr, 0), 1);
    EXPECT_EQ(ICE_MediaPlayerStop(player_), 1);
    // Play and stop both report success although no step reached the provider.
    EXPECT_TRUE(providerCalls.empty());
    // The place for the user pointer may be null when only the callback is wanted.
    EXPECT_EQ(ICE_MediaPlayerCallback(player_, nullptr), &onEvent);
}

// A long path (a 255-byte name in a folder) is kept whole; one the system could not open is
// refused, never cut to another file's name.
TEST_F(IceMediaPlayer, AProviderThatDoesNotStartIsReportedAndLongPathsAreKeptWhole) {
    providerStarts = 0;
    // PATH_MAX counts the closing zero, and this path already has PATH_MAX + 1 characters without
    // it.
    EXPECT_EQ(ICE_MediaPlayerSelectStream(player_, ("/" + std::string(PATH_MAX, 'q')).c_str(), 0), 0);
    // The name is 251 + 4 = 255 bytes long, and the folder in front takes the path beyond that, so
    // a 256-byte buffer would cut it.
    const std::string longPath = "/media/disk1/" + std::string(251, 'p') + ".mp3";
    ASSERT_EQ(ICE_MediaPlayerSelectStream(player_, longPath.c_str(), 0), 1);
    EXPECT_EQ(std::string(ICE_MediaPlayerPath(player_)), longPath);
    EXPECT_EQ(ICE_MediaPlayerPlay(player_, nullptr, nullptr, nullptr, 0), 0);
    // With no table there is no provider to start, and that must be reported as 0 just like a
    // refusal.
    ICE_SetDirectFBHooks(nullptr);
    EXPECT_EQ(ICE_MediaPlayerPlay(player_, nullptr, nullptr, nullptr, 0), 0);
}

}  // namespace
