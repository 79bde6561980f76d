#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <thread>
#include <vector>

#include "clock/box_time.h"
#include "clock/box_zone.h"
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
    // Time moves only once the sleeper waits: a thread started late would sleep from then.
    for (int i = 0; i < 60000 && manual->waits() == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_GT(manual->waits(), 0u);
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
    const auto m0After = fast.monotonic();
    std::this_thread::sleep_for(milliseconds(20));
    const auto m1 = fast.monotonic();
    const auto w1 = fast.wall();
    const auto m1After = fast.monotonic();
    const auto real = std::chrono::steady_clock::now() - r0;
    const auto box = m1 - m0;
    EXPECT_GE(box, seconds(15));
    EXPECT_LE(box, real * 1000 + seconds(1));
    // Each wall reading lies between the monotonic readings around it (a preempted thread
    // sees seconds of box time pass between two calls), give or take rounding.
    const auto wallStep = duration_cast<nanoseconds>(w1 - w0);
    EXPECT_GE(wallStep, duration_cast<nanoseconds>(m1 - m0After) - microseconds(1));
    EXPECT_LE(wallStep, duration_cast<nanoseconds>(m1After - m0) + microseconds(1));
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
        if (c.status == 2) {
            EXPECT_EQ(r.err.rfind(std::string("STB_TEST_SPEED=") + c.text + " refused: give a number above 0", 0), 0u)
                << r.err;
        }
    }
}

class BoxTime : public stb::test::BoxRootTest {};

// The timer thread is never joined: while the process exits it may still be inside a wait
// on a clock that was replaced, so no clock may be destroyed by the exit (the sanitized
// builds report a use of the destroyed clock otherwise).
TEST(TimerSourceDeathTest, AClockInUseOutlivesTheExit) {
    // A fresh process, so the exit handler is registered before the clock code's statics.
    // qemu-user cannot re-execute a MIPS program; there the child is forked before any
    // clock exists in this process, which orders them the same.
    GTEST_FLAG_SET(death_test_style, stb::test::underEmulator() ? "fast" : "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the clock is first installed: runs after the exit destroyed
            // what the clock code made, while the timer thread's wait ends.
            std::atexit([] { std::this_thread::sleep_for(milliseconds(600)); });
            setClock(std::make_shared<ScaledClock>(1.0));
            timers().start(milliseconds(300), Duration::zero(), [] {});
            std::this_thread::sleep_for(milliseconds(50));  // the timer thread waits on the clock
            setClock(nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(BoxTime, SettingTheTimeMovesTheBoxClockAndIsRecordedNotApplied) {
    auto manual = std::make_shared<ManualClock>();
    ClockScope scope(manual);
    // Past the 32-bit limit where time_t reaches there; up to it where time_t is 32-bit.
    timeval tv{time_t(sizeof(time_t) > 4 ? 2147483647 + 100LL : 2147483647 - 100), 250000};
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

// The box's zone is the file under its root, read again once it is replaced; a TZ given
// by someone else stays. (TZ is the process's: the case ends with the one it began with.)
TEST_F(BoxTime, TheLocalTimeFollowsTheBoxsZoneFileAndATzGivenElsewhereStays) {
    const char* given = std::getenv("TZ");
    const std::string before = given ? given : "";
    auto hourAt = [](std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        return local.tm_hour;
    };
    constexpr std::time_t kNoon = 43200;  // 1 January 1970, 12:00 UTC
    // Replaced whole, as the channel library installs it: a new file renamed over it.
    auto install = [&](const char* zone) {
        const std::string from = std::string("/usr/share/zoneinfo/Etc/") + zone, to = hostPath(kLocalZoneFile);
        ASSERT_TRUE(stb::test::writeFile(to + "_new", stb::test::readFile(from))) << from;
        ASSERT_EQ(std::rename((to + "_new").c_str(), to.c_str()), 0) << to;
    };
    ::unsetenv("TZ");
    followBoxZone();
    EXPECT_EQ(hourAt(kNoon), 12) << "no zone file yet: UTC";
    ASSERT_NO_FATAL_FAILURE(install("GMT-1"));
    reloadBoxZone();
    EXPECT_EQ(hourAt(kNoon), 13);
    followBoxZone();  // nothing new: the zone stays
    EXPECT_EQ(hourAt(kNoon), 13);
    ASSERT_NO_FATAL_FAILURE(install("GMT-2"));
    reloadBoxZone();
    EXPECT_EQ(hourAt(kNoon), 14) << "the replaced file is read again";
    reloadBoxZone();
    EXPECT_EQ(hourAt(kNoon), 14);
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    followBoxZone();
    reloadBoxZone();
    EXPECT_STREQ(std::getenv("TZ"), "UTC0");
    EXPECT_EQ(hourAt(kNoon), 12);
    if (given) ::setenv("TZ", before.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
