// Start, stop, the counter and process-number files, power-down, the board
// configurations and the direct operations of the core interface.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "clock/clock.h"
#include "core_test_fixture.h"
#include "fpled/sim_fpled.h"
#include "gpio/sim_gpio.h"
#include "ormelStbCodes.h"
#include "ormelStbCommand.h"
#include "ormelStbInterfaceImpl.h"
#include "testing/subprocess.h"

namespace {

using Cmd = KvQSTBCommandInterface;

// Starts and stops a whole core through the harness, or builds a bare COrmelStb on the stack, and
// checks what the outside world would see. Evidence comes from three places: the calls recorded by
// the fakes, the files on the simulated box, and the simulated pins and front display. The board
// is chosen through CONFIG_NAME, which the controller's constructor reads, so a test sets it
// before building and unsets it afterwards. Tests that hold a fake call or install a hook release
// or clear it before they end, because threads and hooks refer to the test's local variables.
class Lifecycle : public CoreTest {};

TEST_F(Lifecycle, CounterFileFollowsStartPingsAndStop) {
    ASSERT_EQ(harness.start(), 0);
    // "1" while the display was set up, "2" once "STBmain" runs.
    EXPECT_TRUE(fakes().called("display.init counter=1"));
    // The counter stands at 2 after the start and each ping adds one, so three pings give 5. The
    // stop writes 0 instead of leaving the last count.
    EXPECT_EQ(counterFile(), "2");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(Cmd::StbPing).reply, Cmd::OK);
    EXPECT_EQ(counterFile(), "5");
    EXPECT_EQ(readBoxFile("/var/run/ormel.pid"), std::to_string(::getpid()));
    harness.stop();
    EXPECT_EQ(counterFile(), "0");
}

TEST_F(Lifecycle, ANewAspectRatioStopsTheCounterForGood) {
    ASSERT_EQ(harness.start(), 0);
    // A request that repeats the current ratio leaves the counter alone: 2 after the start plus
    // one ping gives 3. The request with 4:3 sets it to 0, and the two pings after it no longer
    // raise it.
    COrmelStbShowChannelData same;  // 16:9, what the display holds
    ask(Cmd::SetAspectRatio, &same);
    ask(Cmd::StbPing);
    EXPECT_EQ(counterFile(), "3");
    COrmelStbShowChannelData ratio;
    ratio.setAspectRatio(KvQSTBOutputInterface::RATIO_4_3);
    EXPECT_EQ(ask(Cmd::SetAspectRatio, &ratio).reply, Cmd::OK);
    EXPECT_EQ(counterFile(), "0");
    ask(Cmd::StbPing);
    ask(Cmd::StbPing);
    EXPECT_EQ(counterFile(), "0");
}

TEST_F(Lifecycle, PowerDownStaysUntilACommandOtherThanNoticePingOrPowerDown) {
    ASSERT_EQ(harness.start(), 0);
    COrmelStb* stb = harness.controller();
    EXPECT_EQ(stb->getStbState(), COrmelStb::STB_STATE_RUNNING);
    EXPECT_EQ(ask(Cmd::PowerDown).reply, Cmd::OK);
    EXPECT_TRUE(stb->isStbInPowerDownState());
    // The second request is not short-cut by the state already reached, which is why stopAllJobs
    // is recorded twice.
    EXPECT_EQ(ask(Cmd::PowerDown).reply, Cmd::OK);  // a second one runs again
    EXPECT_EQ(fakes().callsOf("jobs.stopAllJobs").size(), 2u);

    // The log is emptied so that a volume call found below can only stem from what follows. A ping
    // and a notice both pass through "STBmain" here, and neither may wake the box.
    fakes().clearCalls();
    EXPECT_EQ(ask(Cmd::StbPing).reply, Cmd::OK);
    stb->messageToPostOffice(O_STB_JOB_STOPPED, 4);
    ASSERT_TRUE(harness.awaitNotices(1));
    ASSERT_TRUE(harness.sync());
    EXPECT_TRUE(stb->isStbInPowerDownState());
    EXPECT_FALSE(fakes().called("sound.setCurrentSoundVolume"));

    // The first ordinary command wakes the box before it is carried out: the stored volume is
    // restored, scart is switched on, and then the requested 35 is set. The three chained
    // comparisons prove both that the calls happened and that they came in this order.
    COrmelStbShowChannelData volume;
    volume.setImmediate(35);
    EXPECT_EQ(ask(Cmd::VolumeUp, &volume).reply, Cmd::OK);
    EXPECT_EQ(stb->getStbState(), COrmelStb::STB_STATE_RUNNING);
    const int restored = fakes().indexOf("sound.setCurrentSoundVolume");
    const int scart = fakes().indexOf("pelko.pelkoSetScartOnOff 1");
    const int set = fakes().indexOf("sound.setSoundVolume 35");
    EXPECT_GE(restored, 0);
    EXPECT_GT(scart, restored);
    EXPECT_GT(set, scart);
}

TEST_F(Lifecycle, StartFailsWithoutFrameBufferAndLeavesTheCommandThreadUnstarted) {
    // startSTB gives up before it touches the display, the sound or the command thread. The
    // counter already holds 1 by then, whereas the process number is the last step of runSTB and
    // is therefore not written.
    stb::sim::fb::remove();
    EXPECT_EQ(harness.start(), O_STB_DIRECTFB_FATAL_ERROR);
    EXPECT_FALSE(harness.controller()->getStbMainThreadStatus());
    EXPECT_FALSE(harness.controller()->getStarted());
    EXPECT_EQ(counterFile(), "1");
    EXPECT_EQ(readBoxFile("/var/run/ormel.pid"), "");
}

TEST_F(Lifecycle, AFrameBufferThatAppearsLateIsWaitedFor) {
    // The frame buffer appears once the start has looked for it and waits to look again.
    stb::sim::fb::remove();
    // With a manual clock the start's sleep between two looks ends only when the test advances
    // time, so the frame buffer can be put in place during that sleep without a race.
    auto manual = std::make_shared<stb::clock::ManualClock>();
    auto previous = stb::clock::setClock(manual);
    std::atomic<bool> done{false};
    std::thread appear;
    fakes().onRecord = [&](const std::string& call) {
        // The tuner layer is created in initSTB, ahead of the first look in startSTB, so the
        // helper thread is running before the start can begin to wait.
        if (call != "dvb.create") return;
        appear = std::thread([&] {
            stb::coretest::waitUntil([&] { return manual->waits() > 0; });
            stb::sim::fb::create(1280, 720, 32);
            // Time has to go on after the frame buffer appears, since the start is still in its 10
            // ms sleep and later "STBmain" pauses on the same clock.
            while (!done.load()) {
                manual->advance(std::chrono::milliseconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    };
    EXPECT_EQ(harness.start(), 0);
    harness.stop();  // box time keeps moving for the command thread's waits until it ended
    // The flag ends the helper's loop and has to come before the join, which would otherwise never
    // return. The hook and the clock are put back last, once no thread uses them.
    done.store(true);
    appear.join();
    fakes().onRecord = nullptr;
    stb::clock::setClock(previous);
}

TEST_F(Lifecycle, StartFailuresAndTheirCodes) {
    struct Case {
        const char* what;
        std::function<void(stb::coretest::FakeState&)> arrange;
        int code;
    };
    const Case cases[] = {
        {"information database missing", [this](auto&) { std::remove(hostPath("/tmp/dvb_info.db").c_str()); }, 112},
        {"sound does not start", [](auto& f) { f.setValue("sound.initSound", 114); }, 114},
        {"display fails", [](auto& f) { f.setThrow("display.init", stb::coretest::FakeState::Throw::CoreException, 107); },
         107},
    };
    // The box is laid anew for each case and the two fakes are reset after it, so a fault arranged
    // for one case does not decide the code of the next. For sound, startSTB throws
    // O_STB_SOUND_FAILURE on a nonzero result instead of handing that result on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stb::coretest::layBox();
        c.arrange(fakes());
        EXPECT_EQ(harness.start(), c.code);
        harness.stop();
        fakes().setValue("sound.initSound", 0);
        fakes().setThrow("display.init", stb::coretest::FakeState::Throw::None);
    }
}

TEST_F(Lifecycle, UnsupportedBoardHasNoControllerAndCannotStart) {
    ::setenv("CONFIG_NAME", "PR15r18", 1);
    // The constructor throws for a name missing from the board table, so the core is left without
    // a controller.
    EXPECT_EQ(harness.start(), O_STB_START_FAILURE);
    ::unsetenv("CONFIG_NAME");
    EXPECT_EQ(harness.controller(), nullptr);
    // The interface object must still answer without a controller. The media position and the
    // scart switch report -1, while the antenna, LED and stop calls count as done and return 0.
    COrmelStbInterfaceImpl* core = harness.core();
    EXPECT_FALSE(core->getStarted());
    EXPECT_EQ(core->getFromQtEventBuffer(), nullptr);
    int32_t a = 0, b = 0;
    EXPECT_EQ(core->getMediaPosition(1, a, b), -1);
    EXPECT_EQ(core->scartSwitch(1), -1);
    EXPECT_EQ(core->setAntennaPower(1), 0);
    EXPECT_EQ(core->blinkLED(2), 0);
    EXPECT_EQ(core->stopSTB(), 0);
}

TEST_F(Lifecycle, BoardConfigurations) {
    struct Case {
        const char* name;
        bool hd, hdmi, display;
    };
    // One row for each entry of the board table, with the three flags that callers can query.
    const Case cases[] = {{"LMX7304SQ", true, true, false}, {"pelko_lmx7304sq", true, true, false},
                          {"dir226", false, true, false},   {"ormel_wfr", true, true, false},
                          {"KT5093", true, true, false},    {"rqx518kwa", true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("CONFIG_NAME", c.name, 1);
        // The controller lives for one round. Its destructor clears runTime, which lets the next
        // round's controller register itself and makes the pointer check below hold each time.
        COrmelStb stb;
        EXPECT_STREQ(stb.getConfigName(), c.name);
        EXPECT_EQ(stb.isHDsupported(), c.hd);
        EXPECT_EQ(stb.isHDMIpresent(), c.hdmi);
        EXPECT_EQ(stb.isDisplayPresent(), c.display);
        EXPECT_EQ(COrmelStb::runTime.load(), &stb);
    }
    ::unsetenv("CONFIG_NAME");
    // Without CONFIG_NAME the default name applies. While this controller lives, a second one
    // neither takes over runTime nor clears it when it is destroyed.
    COrmelStb first;
    EXPECT_STREQ(first.getConfigName(), "pelko_lmx7304sq");
    {
        COrmelStb second;
        EXPECT_EQ(COrmelStb::runTime.load(), &first);
    }
    EXPECT_EQ(COrmelStb::runTime.load(), &first);
}

TEST_F(Lifecycle, ScartIsSwitchedOnAtStartOnlyForTwoBoards) {
    ASSERT_EQ(harness.start(), 0);  // the default board
    EXPECT_FALSE(fakes().called("pelko.pelkoScartSwitch"));
    harness.stop();
    ::setenv("CONFIG_NAME", "rqx518kwa", 1);
    // Drops the records of the first start, so the positions compared below belong to the second
    // one.
    fakes().clearCalls();
    ASSERT_EQ(harness.start(), 0);
    ::unsetenv("CONFIG_NAME");
    EXPECT_EQ(fakes().callsOf("pelko.pelkoScartSwitch"), std::vector<std::string>{"pelko.pelkoScartSwitch 1"});
    // The start's order: DVR engine, display, sound, then the decoders.
    EXPECT_LT(fakes().indexOf("pelko.initPelkoDVR"), fakes().indexOf("display.init"));
    EXPECT_LT(fakes().indexOf("display.init"), fakes().indexOf("sound.initSound"));
    EXPECT_LT(fakes().indexOf("pelko.pelkoScartSwitch 1"), fakes().indexOf("pelko.initPelkoVideo 0"));
}

TEST_F(Lifecycle, AntennaPowerDrivesTheBoardsPinWithItsOnValue) {
    ::setenv("CONFIG_NAME", "LMX7304SQ", 1);
    {
        COrmelStb stb;
        // This board's on value is 0, so switching on drives pin 24 low. Only bit 0 of the
        // argument counts: 2 has it clear, which means off and drives the pin high.
        EXPECT_EQ(stb.setAntennaPower(1), 0);
        EXPECT_EQ(stb::sim::gpio::pinLevel(24), 0);  // on value 0
        EXPECT_EQ(stb.setAntennaPower(2), 0);        // bit 0 clear: off
        EXPECT_EQ(stb::sim::gpio::pinLevel(24), 1);
        // Two failures are tried in turn, the device that cannot be opened and the pin that cannot
        // be selected. Both are reported with the same code.
        stb::sim::gpio::setAbsent(true);
        EXPECT_EQ(stb.setAntennaPower(1), O_STB_UNEXPECTED_EXCEPTION);
        stb::sim::gpio::setAbsent(false);
        stb::sim::gpio::setSelectFails(true);
        EXPECT_EQ(stb.setAntennaPower(1), O_STB_UNEXPECTED_EXCEPTION);
        stb::sim::gpio::setSelectFails(false);
    }
    ::setenv("CONFIG_NAME", "KT5093", 1);
    {
        COrmelStb stb;
        // KT5093 has no antenna pin but has its LED on pin 24. The writes are therefore counted
        // after construction, leaving setAntennaPower as the one call between the two readings; a
        // level check could not tell an old level from a new one.
        const size_t before = stb::sim::gpio::writes(24).size();
        EXPECT_EQ(stb.setAntennaPower(1), 0);
        EXPECT_EQ(stb::sim::gpio::writes(24).size(), before);
    }
    ::unsetenv("CONFIG_NAME");
}

TEST_F(Lifecycle, FrontDisplayIsWrittenOnlyWhereTheBoardHasOne) {
    ::setenv("CONFIG_NAME", "rqx518kwa", 1);
    {
        COrmelStb stb;
        stb.setDisplayString("0105");
        EXPECT_EQ(stb::sim::fpled::text(), "0105");
    }
    ::unsetenv("CONFIG_NAME");
    // The default board has no front display, so its text is dropped and the simulated display
    // still shows what the earlier board wrote.
    COrmelStb plain;
    plain.setDisplayString("0042");
    EXPECT_EQ(stb::sim::fpled::text(), "0105");
}

TEST_F(Lifecycle, DirectOperationsWhileRunning) {
    ASSERT_EQ(harness.start(), 0);
    COrmelStbInterfaceImpl* core = harness.core();
    EXPECT_EQ(core->scartSwitch(2), O_STB_BAD_PARAMETER);
    EXPECT_EQ(core->scartSwitch(1), 0);
    EXPECT_TRUE(fakes().called("pelko.pelkoScartSwitch 1"));

    unsigned a = 0, b = 0;
    // When the job manager finds no device for the channel, the answer is -1. With a device found,
    // the values come from the wrapper's clock.
    fakes().setValue("jobs.getPelkoDeviceByChannelNr", -1);
    EXPECT_EQ(core->getCurrentDecoderTime(9, &a, &b), -1);
    fakes().setValue("jobs.getPelkoDeviceByChannelNr", 0);
    EXPECT_EQ(core->getCurrentDecoderTime(5, &a, &b), 0);
    EXPECT_EQ(a, 0x1234u);

    // An error code from the job manager reaches the caller unchanged.
    fakes().setValue("jobs.getMediaDescription", 106);
    std::string title, artist, album;
    int32_t year = 0, genre = 0;
    EXPECT_EQ(core->getMediaDescription(title, artist, album, year, genre), 106);

    int32_t toStart = 0, toEnd = 0;
    EXPECT_EQ(core->getMediaPosition(3, toStart, toEnd), 0);
    EXPECT_EQ(toEnd, 22);

    // Level 2 on tuner 0 is accepted, level 4 is out of range, and tuner 3 does not exist. The
    // last two are told apart by their codes.
    EXPECT_EQ(core->setSignalStrengthOKlevel(0, 2), 0);
    EXPECT_EQ(core->setSignalStrengthOKlevel(0, 4), O_STB_BAD_PARAMETER);
    EXPECT_EQ(core->setSignalStrengthOKlevel(3, 2), O_STB_NO_SUCH_TUNER);

    core->changeWSSaspect(3);
    EXPECT_TRUE(fakes().called("jobs.postInternalEvent 4013 3"));
    EXPECT_EQ(core->getCurrentStbResolution(), KvQSTBOutputInterface::RES_1280x720x50p);

    core->setLED(1);
    EXPECT_EQ(stb::sim::gpio::pinLevel(12), 0);  // active low: "0" lights it
}

TEST_F(Lifecycle, DirectOperationsDoNotWaitForTheCommandInProgress) {
    ASSERT_EQ(harness.start(), 0);
    COrmelStbInterfaceImpl* core = harness.core();
    // A handler on "STBmain" may use them too.
    std::atomic<int> fromHandler{-2};
    // The hook runs on "STBmain" when the pause is recorded, so it calls a direct operation from
    // inside a handler. The start value -2 shows whether it ran at all, as a successful call
    // stores 0.
    fakes().onRecord = [this, &fromHandler](const std::string& call) {
        if (call.rfind("jobs.pauseJob", 0) == 0) fromHandler.store(harness.controller()->scartSwitch(1));
    };
    fakes().block("jobs.pauseJob");
    const int32_t id = harness.post(Cmd::Pause);
    ASSERT_TRUE(fakes().waitEntered("jobs.pauseJob", stb::coretest::kHangMs));
    EXPECT_EQ(fromHandler.load(), 0);

    // The GUI thread's calls return while the command is still held.
    std::atomic<bool> returned{false};
    int scart = -2, time = -2;
    unsigned first = 0, second = 0;
    std::thread gui([&] {
        scart = core->scartSwitch(0);
        time = core->getCurrentDecoderTime(5, &first, &second);
        returned.store(true);
    });
    // The result is kept and checked only after the release and the join, so a direct operation
    // that did wait fails the test instead of hanging it.
    const bool inTime = stb::coretest::waitUntil([&] { return returned.load(); });
    fakes().release("jobs.pauseJob");
    gui.join();
    EXPECT_TRUE(inTime) << "a direct operation waited for the command";
    EXPECT_EQ(scart, 0);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(first, 0x1234u);
    EXPECT_TRUE(harness.awaitReply(id).arrived);
    fakes().onRecord = nullptr;
}

TEST_F(Lifecycle, StopDuringASlowExportEndsCleanly) {
    ASSERT_EQ(harness.start(), 0);
    fakes().block("sivra.export_db");
    harness.post(Cmd::StoreDatabases);
    ASSERT_TRUE(fakes().waitEntered("sivra.export_db", stb::coretest::kHangMs));
    // The export outlasts the stop's limit: "STBmain" is cancelled while it is in it.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        harness.stop();
        stopped.store(true);
    });
    // Three seconds in, the stop must still be waiting, because commandLoop holds a cancel back
    // until the command in hand is finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_FALSE(stopped.load()) << "the stop did not wait for the export";
    fakes().release("sivra.export_db");
    stopper.join();
    // The export finished and was stored before the jobs and the device layer stopped.
    EXPECT_LT(fakes().indexOf("sivra.export_db"), fakes().indexOf("jobs.stopAllJobs"));
    EXPECT_EQ(COrmelStbCommand::liveCommands(), 0);
    EXPECT_EQ(counterFile(), "0");
}

TEST_F(Lifecycle, StopTwiceOrBeforeStartDoesNothing) {
    COrmelStb stb;
    EXPECT_EQ(stb.stopSTB(), 0);
    EXPECT_EQ(readBoxFile("/tmp/ormel.test"), "");
    ASSERT_EQ(harness.start(), 0);
    EXPECT_EQ(harness.controller()->stopSTB(), 0);
    EXPECT_EQ(counterFile(), "0");
    // A value that the core would not write here serves as a marker: a second stop that did its
    // work again would replace the 9 with 0.
    writeBoxFile("/tmp/ormel.test", "9\n");
    EXPECT_EQ(harness.controller()->stopSTB(), 0);
    EXPECT_EQ(counterFile(), "9");
}

TEST_F(Lifecycle, DestinationRectangleFollowsTheResolution) {
    ASSERT_EQ(harness.start(), 0);
    COrmelStb* stb = harness.controller();
    struct Case {
        KvQSTBOutputInterface::Resolution r;
        int w, h;
    };
    for (const Case& c : {Case{KvQSTBOutputInterface::RES_1280x720x50p, 1280, 720},
                          Case{KvQSTBOutputInterface::RES_1920x1080x50i, 1920, 1080},
                          Case{KvQSTBOutputInterface::RES_640x480x60p, 720, 576},
                          Case{KvQSTBOutputInterface::RES_NTSC_M_JPN, 720, 576},
                          Case{KvQSTBOutputInterface::RES_LAST, 720, 576}}) {
        // Set directly on the resolution manager, without a command; getDestinationRectangle picks
        // the value up through the display. Resolutions outside the 720 and 1080 line groups, even
        // the smaller 640x480, fall back to 720x576.
        stb->getResolutionManager()->setCurrentResolution(c.r);
        int32_t w = 0, h = 0;
        stb->getDestinationRectangle(w, h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

}  // namespace
