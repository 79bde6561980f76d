// The panel proxy and the control front on the real core (its audio, video and job
// parts faked), through the GUI-core bridge, on the box's manual clock, wired as start-up
// wires it (the settings object itself over the box's SQLite files): pings raise the
// core's counter file every 10 s, volume reaches the core's sound, standby and power-up
// reach the LED and the front display, channel keys in a burst pass the pipe one change
// at a time, and a core that stops answering ends the application non-zero.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <functional>

#include "dfb/dfb_setup.h"
#include "KvQSTBSystemAccess.h"
#include "coreHarness.h"
#include "fpled/sim_fpled.h"
#include "gpio/sim_gpio.h"
#include "ormelStb.h"
#include "ormelStbFakes.h"
#include "ormelStbParts.h"
#include "proxy_core_env.h"
#include "proxy_test_env.h"
#include "testing/subprocess.h"

namespace {

using Cmd = KvQSTBCommandInterface;

constexpr int kLedPin = 36;  // the board with a front display; the LED lights at level 0

class ProxyOnCore : public stb::test::ProxyTest {
protected:
    static void SetUpTestSuite() { stb::test::keepApplicationAndDirectFB(); }
    void SetUp() override {
        ProxyTest::SetUp();
        ::setenv("CONFIG_NAME", "rqx518kwa", 1);
        stb::coretest::layBox(true, false);
        installOrmelStbParts(stb::coretest::fakeParts(fakes));
        provider.toFrontPanel = true;
        ASSERT_NO_FATAL_FAILURE(makeWiredProxy(true));
        ASSERT_TRUE(front->isSTBLinkOK());
        ASSERT_GT(wiring->settings().replyEventType(), 1000);
    }
    void TearDown() override {
        fakes.release("jobs.getVideoStatus");
        fakes.release("jobs.startNewTVJob");
        // The box clock keeps moving while the core stops, so that its threads leave their
        // waits and end on their own instead of being cancelled inside one.
        std::atomic<bool> done{false};
        std::thread tick([clock = clock_, &done] {
            while (!done.load()) {
                clock->advance(std::chrono::milliseconds(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        ProxyTest::TearDown();
        done.store(true);
        tick.join();
        installOrmelStbParts(COrmelStbParts{});
        ::unsetenv("CONFIG_NAME");
    }
    std::string counter() { return readBoxFile("/tmp/ormel.test"); }
    // Moves the box clock in steps while the core's answers come in.
    void run(int ms) {
        for (int t = 0; t < ms; t += 10) {
            advance(10);
            QCoreApplication::processEvents();
        }
    }
    // Waits for the core: its threads wait on the box clock too, so the clock moves on by
    // a millisecond per turn while the condition does not hold (bounded against a hang).
    bool coreWait(const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > stb::coretest::kHangMs) return false;
            advance(1);
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        return true;
    }
    int tvJobs() { return int(fakes.callsOf("jobs.startNewTVJob").size()); }
    // A setting of the viewer as the configuration database on disk holds it.
    std::string stored(const std::string& name) {
        const auto r = stb::test::runProcess(
            {"sqlite3", "-cmd", ".timeout 30000", hostPath("/tmp/dvb_conf_1.0.db"),
             "SELECT current_value FROM configuration WHERE user=" + std::to_string(system.userId) +
                 " AND prop_id=(SELECT prop_id FROM settings WHERE prop_name='" + name + "');"});
        return r.exitStatus == 0 ? r.out : "error: " + r.err;
    }

    stb::coretest::FakeState fakes;
};

TEST_F(ProxyOnCore, PingsRaiseTheCounterFileEveryTenSeconds) {
    const int first = std::stoi("0" + counter());
    // Each ping goes out at a multiple of 10 s of the box clock; the count follows it.
    for (int n = 1; n <= 3; ++n) {
        const int64_t due = proxy->pingTimeoutTimer.remainingTime();
        run(int(due) - 10);
        EXPECT_EQ(std::stoi("0" + counter()), first + n - 1);
        run(10);
        ASSERT_TRUE(coreWait([&] { return std::stoi("0" + counter()) == first + n; })) << counter();
    }
}

TEST_F(ProxyOnCore, VolumeReachesTheCoresSound) {
    proxy->setVolumeLevel(30);
    ASSERT_TRUE(coreWait([&] { return fakes.called("sound.setSoundVolume 30"); }));
    proxy->setVolumeLevel(130);
    ASSERT_TRUE(coreWait([&] { return fakes.called("sound.setSoundVolume 100"); }));
    EXPECT_TRUE(coreWait([&] { return front->poolUsed() == 0; }));  // every answer taken back
}

TEST_F(ProxyOnCore, StandbyAndPowerOnReachTheLedAndTheFrontDisplay) {
    system.setDataByName(KvQSTBSystem::DisplayLCN, QStringLiteral("0"));  // the list's numbers on the display
    tuner->setUserChannelNo(3);
    const int channel = tuner->absChannel;
    ASSERT_EQ(stb::sim::gpio::pinLevel(kLedPin), 0);  // on since the start
    proxy->suspendCalled();
    EXPECT_EQ(stb::sim::fpled::text(), "----");
    ASSERT_TRUE(coreWait([&] { return proxy->powerReady == 1; }));  // the core confirmed
    EXPECT_EQ(stb::sim::gpio::pinLevel(kLedPin), 1);
    EXPECT_TRUE(proxy->standby);
    EXPECT_EQ(stored("powerOnStatus"), "1\n");

    const int jobs = tvJobs();
    proxy->suspendCalled();
    EXPECT_FALSE(proxy->standby);
    EXPECT_EQ(stb::sim::gpio::pinLevel(kLedPin), 0);
    ASSERT_TRUE(coreWait([&] { return tvJobs() > jobs && !front->chChangeInProgress(); }));
    EXPECT_NE(fakes.callsOf("jobs.startNewTVJob").back().find(" " + std::to_string(channel) + " "), std::string::npos)
        << fakes.callsOf("jobs.startNewTVJob").back();
    proxy->chnoToFrontPanel();
    EXPECT_EQ(stb::sim::fpled::text(), "P  3");
}

TEST_F(ProxyOnCore, ChannelKeysZapThroughTheCore) {
    provider.selection = tuner.get();
    tuner->setUserChannelNo(1);
    ASSERT_TRUE(coreWait([&] { return !front->chChangeInProgress(); }));
    auto key = [&](int code) {
        QKeyEvent e(QEvent::KeyPress, code, Qt::NoModifier);
        proxy->handleKeyPress(&e);
    };
    auto lastJobOn = [&](int channel) {
        const auto calls = fakes.callsOf("jobs.startNewTVJob");
        return !calls.empty() && calls.back().find(" " + std::to_string(channel) + " ") != std::string::npos;
    };
    int jobs = tvJobs();
    key(0xF046);  // channel up
    EXPECT_EQ(tuner->userChannel, 2);
    ASSERT_TRUE(coreWait([&] { return tvJobs() > jobs && !front->chChangeInProgress(); }));
    EXPECT_TRUE(lastJobOn(absOf(2))) << fakes.callsOf("jobs.startNewTVJob").back();
    jobs = tvJobs();
    key(0xF047);  // channel down
    ASSERT_TRUE(coreWait([&] { return tvJobs() > jobs && !front->chChangeInProgress(); }));
    EXPECT_TRUE(lastJobOn(absOf(1))) << fakes.callsOf("jobs.startNewTVJob").back();
    EXPECT_TRUE(exits.empty());
}

TEST_F(ProxyOnCore, VolumeAndMuteKeysReachTheCoresSound) {
    provider.volume = proxy;
    auto key = [&](int code) {
        QKeyEvent e(QEvent::KeyPress, code, Qt::NoModifier);
        proxy->handleKeyPress(&e);
    };
    key(0xF04C);  // volume up
    ASSERT_TRUE(coreWait([&] { return fakes.called("sound.setSoundVolume 55"); }));
    key(0xF04D);  // volume down
    key(0xF04D);
    ASSERT_TRUE(coreWait([&] { return fakes.called("sound.setSoundVolume 45"); }));
    key(0xF04E);  // mute
    ASSERT_TRUE(coreWait([&] { return fakes.called("sound.toggleMute 1"); }));
    key(0xF04E);
    ASSERT_TRUE(coreWait([&] { return fakes.called("sound.toggleMute 0"); }));
    EXPECT_EQ(stored("volumeLevel"), "45\n");
}

TEST_F(ProxyOnCore, ABurstOfFiftyChannelKeysOneChangeAtATime) {
    fakes.block("jobs.startNewTVJob");  // the first change takes its time
    int posted = 0;
    for (int key = 0; key < 50; ++key) {
        tuner->setUserChannelNo(tuner->userChannel + 1);
        posted += proxy->tunerChangeChannel() != 0;
        if (key == 9) {
            ASSERT_TRUE(fakes.waitEntered("jobs.startNewTVJob", stb::coretest::kHangMs));
            fakes.release("jobs.startNewTVJob");
        }
        run(50);
    }
    for (int i = 0; i < 200 && (front->chChangeInProgress() || front->hasDeferredRequest()); ++i) {
        run(100);
        coreWait([&] { return !front->chChangeInProgress(); });
    }
    EXPECT_FALSE(front->chChangeInProgress());
    EXPECT_FALSE(front->hasDeferredRequest());
    // Each change the pipe let through reached the core once, the last carries the last
    // choice, and every answer was taken once.
    EXPECT_EQ(tvJobs(), posted + 1);  // the presses posted at once, and the deferred one
    EXPECT_LT(tvJobs(), 50);
    EXPECT_NE(fakes.callsOf("jobs.startNewTVJob").back().find(" " + std::to_string(tuner->absChannel) + " "),
              std::string::npos);
    EXPECT_FALSE(log->contains("chCommandPipe is empty this is unexpected"));
    EXPECT_FALSE(log->contains("unexpected element"));
    EXPECT_TRUE(exits.empty());
}

TEST_F(ProxyOnCore, ACoreThatStopsAnsweringEndsTheApplicationNonZero) {
#if defined(__SANITIZE_ADDRESS__)
    // The stop cancels the bridge's thread in its wait on the box clock, and ASan (GCC 12)
    // reports its own sigaltstack check during a cancelled thread's unwinding.
    GTEST_SKIP() << "a thread cancelled in a wait trips AddressSanitizer's own stack check";
#endif
    tuner->setUserChannelNo(2);
    ASSERT_NE(proxy->tunerChangeChannel(), 0);
    ASSERT_TRUE(coreWait([&] { return proxy->checkStreamCheckerTimer.isActive(); }));
    // The first status request is answered, the next is never.
    run(3000);
    ASSERT_TRUE(coreWait([&] { return proxy->streamStatusAnswered; }));
    EXPECT_TRUE(exits.empty());
    fakes.block("jobs.getVideoStatus");
    proxy->checkStreamCheckerTimer.start();  // as after the next change
    proxy->streamStatusAnswered = false;
    run(3000);
    ASSERT_TRUE(fakes.waitEntered("jobs.getVideoStatus", stb::coretest::kHangMs));
    run(5500);
    EXPECT_TRUE(exits.empty());
    // The exit stops the core, whose stop lets the command in progress end first: the
    // command the core hangs in ends once the stop has begun.
    std::thread unstick([&] {
        stb::coretest::waitUntil([] {
            COrmelStb* core = COrmelStb::runTime.load();
            return core && core->isStopActive();
        });
        fakes.release("jobs.getVideoStatus");
    });
    run(1000);
    unstick.join();
    EXPECT_EQ(exits, std::vector<int>{KvQSTBProxy::kCoreSilentExit});
}

}  // namespace
