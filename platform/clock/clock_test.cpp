#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "clock/box_time.h"
#include "clock/clock.h"
#include "clock/timer_source.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"

using namespace std::chrono;
using namespace stb::clock;

namespace {

// Installs a clock for one test and restores the default afterwards.
struct ClockScope {
    explicit ClockScope(std::shared_ptr<Clock> c) { setClock(std::move(c)); }
    ~ClockScope() { setClock(nullptr); }
};

TEST(ManualClock, WaitersWakeOnlyWhenTimeIsAdvanced) {
    auto manual = std::make_shared<ManualClock>();
    ClockScope scope(manual);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        boxClock().sleepFor(minutes(10));
        woke = true;
    });
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(woke);
    manual->advance(minutes(9));
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(woke);
    manual->advance(minutes(1));
    sleeper.join();
    EXPECT_TRUE(woke);
}

TEST(ScaledClock, RunsFasterThanRealTimeAndKeepsWallInStep) {
    ScaledClock fast(1000.0);
    // Box time against the real time around it: a loaded machine may stretch the sleep.
    const auto r0 = std::chrono::steady_clock::now();
    const auto m0 = fast.monotonic();
    const auto w0 = fast.wall();
    std::this_thread::sleep_for(milliseconds(20));
    const auto box = fast.monotonic() - m0;
    const auto real = std::chrono::steady_clock::now() - r0;
    EXPECT_GE(box, seconds(15));
    EXPECT_LE(box, real * 1000 + seconds(1));
    const auto wallStep = duration_cast<nanoseconds>(fast.wall() - w0);
    EXPECT_NEAR(double(wallStep.count()), double(box.count()), 2e9);
}

TEST(TimerSource, OneShotAndPeriodicTimersFollowTheClock) {
    auto manual = std::make_shared<ManualClock>();
    ClockScope scope(manual);
    TimerSource source;
    std::atomic<int> once{0}, periodic{0};
    source.start(seconds(5), Duration::zero(), [&] { ++once; });
    auto id = source.start(seconds(1), seconds(1), [&] { ++periodic; });
    for (int s = 0; s < 10; ++s) {
        manual->advance(seconds(1));
        const auto giveUp = std::chrono::steady_clock::now() + seconds(60);
        while (periodic.load() < s + 1 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(once.load(), 1);
    EXPECT_EQ(periodic.load(), 10);
    EXPECT_TRUE(source.cancel(id));
    EXPECT_FALSE(source.armed(id));
    manual->advance(seconds(5));
    std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(periodic.load(), 10);
}

TEST(TimerSource, CancelWaitsForARunningCallbackAndACallbackMayCancelItself) {
    TimerSource source;
    std::atomic<bool> inside{false}, finished{false};
    auto id = source.start(Duration::zero(), Duration::zero(), [&] {
        inside = true;
        std::this_thread::sleep_for(milliseconds(50));
        finished = true;
    });
    while (!inside) std::this_thread::sleep_for(milliseconds(1));
    source.cancel(id);
    EXPECT_TRUE(finished);

    std::atomic<int> runs{0};
    TimerSource::Id self = 0;
    std::atomic<bool> started{false};
    self = source.start(milliseconds(1), milliseconds(1), [&] {
        while (!started) std::this_thread::yield();
        ++runs;
        source.cancel(self);
    });
    started = true;
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(runs.load(), 1);
}

// Speed factors from the environment: what a person types is taken or refused, never
// read as something else.
TEST(SpeedFromEnvironment, TakesNumbersAboveZeroAndRefusesTheRest) {
    const struct {
        const char* text;
        double full;
        int status;     // 2: refused
        double speed;   // when taken
    } cases[] = {
        {"", -1, 0, 1},     {"10", -1, 0, 10},   {"0.5", -1, 0, 0.5}, {"1e3", -1, 0, 1000}, {"full", 0, 0, 0},
        {"abc", -1, 2, 0},  {"0", -1, 2, 0},     {"-3", -1, 2, 0},    {"10x", -1, 2, 0},    {"full", -1, 2, 0},
        {"nan", -1, 2, 0},  {" ", -1, 2, 0},
    };
    for (const auto& c : cases) {
        const auto r = stb::test::runInChild([&] {
            ::setenv("STB_TEST_SPEED", c.text, 1);
            const double v = speedFromEnvironment("STB_TEST_SPEED", c.full);
            return v == c.speed ? 0 : 1;
        });
        EXPECT_EQ(r.exitStatus, c.status) << "\"" << c.text << "\"";
        if (c.status == 2)
            EXPECT_EQ(r.err.rfind(std::string("STB_TEST_SPEED=") + c.text + " refused: give a number above 0", 0), 0u)
                << r.err;
    }
}

class BoxTime : public stb::test::BoxRootTest {};

TEST_F(BoxTime, SettingTheTimeMovesTheBoxClockAndIsRecordedNotApplied) {
    auto manual = std::make_shared<ManualClock>();
    ClockScope scope(manual);
    timeval tv{2147483647 + 100LL, 250000};  // past the 32-bit limit
    ASSERT_EQ(setBoxTime(&tv), 0);
    EXPECT_EQ(boxTime().tv_sec, tv.tv_sec);
    timeval bad{1, 1000000};
    EXPECT_EQ(setBoxTime(&bad), -1);
    auto rec = recordedBoxTimes();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].tv_sec, tv.tv_sec);
    EXPECT_EQ(rec[0].tv_usec, 250000);
    EXPECT_LT(system_clock::to_time_t(system_clock::now()), tv.tv_sec) << "host clock must stay untouched";
}

}  // namespace
