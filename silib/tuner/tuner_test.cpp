// Tuner over the simulated frontend: lock wait, frequency tolerance, parameters, figures
// and the lock monitor's quality callbacks.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "clock/clock.h"
#include "devport/devport.h"
#include "dvb/sim_dvb.h"
#include "sdbl.h"
#include "sivra_trace.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"
#include "tuner.h"

namespace {

namespace dvb = stb::sim::dvb;
using namespace std::chrono_literals;

constexpr int kHz = 474000000;
constexpr const char* kFrontend = "/dev/dvb/adapter0/frontend0";

std::mutex events_mutex;
std::vector<unsigned> events;
void on_event(unsigned state, void*) {
    std::lock_guard<std::mutex> g(events_mutex);
    events.push_back(state);
}
std::vector<unsigned> seen() {
    std::lock_guard<std::mutex> g(events_mutex);
    return events;
}

class TunerTest : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        previousVerbosity = verbosity_sivra.load();
        sivra_set_verbosity(0);
        // Slow enough that the simulated frontend's real-time steps are short in box time.
        // Emulated, real time, or the steps are long in box time again.
        clock = std::make_shared<stb::clock::ScaledClock>(stb::test::underEmulator() ? 1 : 5);
        previousClock = stb::clock::setClock(clock);
        dvb::setSpeed(1);
        {
            std::lock_guard<std::mutex> g(events_mutex);
            events.clear();
        }
        db = std::make_unique<Sdbl>("/tmp/dvb_info.db");
        ASSERT_TRUE(stb::test::writeFile(dvb::airFile(kHz),
                                         stb::test::readFile(stb::test::testData("ts/uk-bbcnews-dvbsub.ts"))));
    }
    void TearDown() override {
        tuner.reset();
        db.reset();
        stb::clock::setClock(previousClock);
        sivra_set_verbosity(previousVerbosity);
        BoxRootTest::TearDown();
    }
    // A tuner whose lock wait only catches a hang: a busy machine may delay the lock
    // by more box time than the default wait (tests of the wait set their own).
    void makeTuner() {
        tuner = std::make_unique<Tuner>(kFrontend, db.get(), 0, 0);
        tuner->set_lock_wait(kHangLockWaitMs);
    }
    static constexpr int kHangLockWaitMs = 600000;
    double boxSeconds() const { return std::chrono::duration<double>(clock->monotonic()).count(); }
    void passBox(double seconds) { clock->sleepFor(std::chrono::duration_cast<stb::clock::Duration>(
                                      std::chrono::duration<double>(seconds))); }
    // What the frontend is set to, read through a query-only descriptor of its own.
    dvb_frontend_parameters frontendParameters() {
        dvb_frontend_parameters p{};
        const int fd = stb::devport::open(kFrontend, O_RDONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(stb::devport::ioctl(fd, FE_GET_FRONTEND, &p), 0);
        stb::devport::close(fd);
        return p;
    }
    // Lock dropped until the player has seen it go, or brought back.
    void dropLock() {
        const long long losses = dvb::counters(0).lockLosses;
        dvb::setLockLost(0, true);
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (dvb::counters(0).lockLosses == losses && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
    }
    void restoreLock() {
        dvb::setLockLost(0, false);
        ASSERT_TRUE(dvb::waitForStatus(0, FE_HAS_LOCK, true, 5s));
    }

    std::shared_ptr<stb::clock::Clock> clock, previousClock;
    std::unique_ptr<Sdbl> db;
    std::unique_ptr<Tuner> tuner;
    int previousVerbosity = 3;
};

// A frontend that takes half a second to lock (the lock comes when the switch goes).
class LockWaitTest : public TunerTest, public ::testing::WithParamInterface<std::pair<int, bool>> {};

TEST_P(LockWaitTest, SlowLockIsWaitedForWithinTheLockWait) {
    const auto [wait_ms, locks] = GetParam();
    makeTuner();
    tuner->set_lock_wait(wait_ms);
    dvb::setLockLost(0, true);
    const long long tunes = dvb::counters(0).tunes;
    std::thread lock_comes([&] {
        // Half a second after the tuner set the frontend, not after the thread started: a
        // slow start of the tuning (loaded machine, emulator) must not eat into the wait.
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (dvb::counters(0).tunes == tunes && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        passBox(0.5);
        dvb::setLockLost(0, false);
    });
    EXPECT_EQ(tuner->tunetofreq(kHz), locks ? kHz : 0);
    lock_comes.join();
}

// 2 s, and the 150 ms that three tries of 50 ms give.
INSTANTIATE_TEST_SUITE_P(Waits, LockWaitTest, ::testing::Values(std::make_pair(2000, true), std::make_pair(150, false)),
                         [](const auto& info) { return "Wait" + std::to_string(info.param.first) + "ms"; });

TEST_F(TunerTest, EmptyFrequencyEndsTheLockWaitWhenTheFrontendGivesUp) {
    makeTuner();
    const double start = boxSeconds();
    EXPECT_EQ(tuner->tunetofreq(482000000), 0);
    // Not the lock wait: only waiting it out reaches it.
    EXPECT_LT(boxSeconds() - start, kHangLockWaitMs / 1000.0);
}

TEST_F(TunerTest, TunedToComparesWithinTheFrontendsTolerance) {
    makeTuner();
    EXPECT_EQ(tuner->frequency_tolerance(), int(dvb::kFrequencyTolerance));
    // The frontend reports what it was tuned to: 100 kHz above the multiplex.
    ASSERT_EQ(tuner->tunetofreq(kHz + 100000), kHz + 100000);
    EXPECT_EQ(tuner->fe_freq(), kHz + 100000);
    EXPECT_EQ(tuner->tuned_to(kHz), 1);
    EXPECT_EQ(tuner->tuned_to(kHz + 340000), 1);
    EXPECT_EQ(tuner->tuned_to(kHz - 200000), 0);
    EXPECT_EQ(tuner->tuned_to(482000000), 0);
}

TEST_F(TunerTest, BandwidthFollowsTheBand) {
    makeTuner();
    tuner->tunetofreq(399999999);
    EXPECT_EQ(frontendParameters().u.ofdm.bandwidth, BANDWIDTH_7_MHZ);
    tuner->tunetofreq(400000000);
    EXPECT_EQ(frontendParameters().u.ofdm.bandwidth, BANDWIDTH_8_MHZ);
}

TEST_F(TunerTest, ParametersStoredForTheFrequencyAreUsed) {
    dvb_frontend_parameters p{};
    p.frequency = kHz;
    p.inversion = INVERSION_OFF;
    p.u.ofdm.bandwidth = BANDWIDTH_8_MHZ;
    p.u.ofdm.code_rate_HP = FEC_2_3;
    p.u.ofdm.code_rate_LP = FEC_2_3;
    p.u.ofdm.constellation = QAM_16;
    p.u.ofdm.transmission_mode = TRANSMISSION_MODE_2K;
    p.u.ofdm.guard_interval = GUARD_INTERVAL_1_8;
    p.u.ofdm.hierarchy_information = HIERARCHY_NONE;
    ASSERT_TRUE(db->store_tuner_params(0, 0, p));
    makeTuner();
    ASSERT_EQ(tuner->tunetofreq(kHz), kHz);
    const dvb_frontend_parameters set = frontendParameters();
    EXPECT_EQ(set.u.ofdm.constellation, QAM_16);
    EXPECT_EQ(set.u.ofdm.guard_interval, GUARD_INTERVAL_1_8);
    EXPECT_EQ(set.u.ofdm.transmission_mode, TRANSMISSION_MODE_2K);
    // Another frequency goes with the defaults.
    tuner->tunetofreq(482000000);
    EXPECT_EQ(frontendParameters().u.ofdm.constellation, QAM_AUTO);
}

TEST_F(TunerTest, MonitorKeepsTheFiguresOfTheSignal) {
    writeBoxFile("/sim/air/474000000.signal", "strength=0x0071\nsnr=0x00F0\nber=4\n");
    makeTuner();
    ASSERT_EQ(tuner->tunetofreq(kHz), kHz);
    passBox(1.0);
    EXPECT_FLOAT_EQ(tuner->fe_strength(), 68.0f);
    EXPECT_FLOAT_EQ(tuner->fe_ber(), 88.0f);
    EXPECT_NEAR(tuner->fe_snr(), 12.30, 0.01);
    EXPECT_EQ(tuner->fe_status() & 0x1f, 0x1f);
}

TEST_F(TunerTest, QualityCallbacksFollowLockAndBerQuality) {
    // BER quality 10: good enough to stay good, not enough to become good again.
    writeBoxFile("/sim/air/474000000.signal", "ber=30000\n");
    makeTuner();
    ASSERT_EQ(tuner->tunetofreq(kHz), kHz);
    tuner->set_stb_event_callback(&on_event);
    tuner->reset_signal_monitor_loop();
    passBox(1.0);
    EXPECT_TRUE(seen().empty());
    dropLock();
    passBox(1.0);
    EXPECT_EQ(seen(), std::vector<unsigned>{0});
    restoreLock();
    passBox(1.0);
    EXPECT_EQ(seen(), std::vector<unsigned>{0});
    // With a clean signal the lock that comes back is good again.
    writeBoxFile("/sim/air/474000000.signal", "ber=0\n");
    dropLock();
    restoreLock();
    passBox(1.0);
    // A monitor pass that runs between the clean signal and the drop reports the good
    // quality at once, then the drop and the return: the same state reached either way.
    const std::vector<unsigned> quality = seen();
    EXPECT_TRUE(quality == (std::vector<unsigned>{0, 1}) || quality == (std::vector<unsigned>{0, 1, 0, 1}))
        << ::testing::PrintToString(quality);
}

TEST_F(TunerTest, NoQualityCallbacksBeforeTheMonitorIsReset) {
    makeTuner();
    tuner->set_stb_event_callback(&on_event);
    ASSERT_EQ(tuner->tunetofreq(kHz), kHz);
    dropLock();
    passBox(1.0);
    EXPECT_TRUE(seen().empty());
    restoreLock();
}

}  // namespace
