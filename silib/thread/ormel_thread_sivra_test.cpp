// The library's thread wrapper and its waits on the box clock.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "box_wait.h"
#include "clock/clock.h"
#include "ormel_thread_sivra.h"

namespace {

using namespace std::chrono_literals;

// A thread whose loop runs until its owner's flag goes.
class Looping final : public COrmelThreadSivra {
public:
    explicit Looping(std::atomic<bool>* run) : COrmelThreadSivra(run) {}
    void Execute(void*) override {
        auto* run = static_cast<std::atomic<bool>*>(owner());
        while (run->load()) std::this_thread::sleep_for(1ms);
        ended = true;
    }
    std::atomic<bool> ended{false};
};

TEST(COrmelThreadSivra, StopReturnsOnlyAfterTheLoopEnded) {
    std::atomic<bool> run{true};
    Looping t(&run);
    ASSERT_EQ(t.Start(nullptr), 0);
    EXPECT_EQ(t.Start(nullptr), EBUSY);
    EXPECT_EQ(t.Stop(20), ETIMEDOUT);  // it does not end by being joined
    EXPECT_FALSE(t.ended);
    run = false;
    EXPECT_EQ(t.Stop(), 0);
    EXPECT_TRUE(t.ended);
    EXPECT_EQ(t.Stop(), ESRCH);
}

TEST(COrmelThreadSivra, AnyPriorityLeavesTheThreadUnderTimeSharing) {
    std::atomic<bool> run{true};
    Looping t(&run);
    ASSERT_EQ(t.Start(nullptr), 0);
    for (int prio : {10, 99, -5}) {
        t.SetPrio(prio);
        int policy = -1;
        sched_param p{};
        ASSERT_EQ(pthread_getschedparam(t.getThreadId(), &policy, &p), 0);
        EXPECT_EQ(policy, SCHED_OTHER);
        EXPECT_EQ(p.sched_priority, 0);
    }
    run = false;
    EXPECT_EQ(t.Stop(1000), 0);
}

TEST(BoxWait, WaitsBoxTimeAtTheClocksPaceAndStopsWhenAsked) {
    auto fast = std::make_shared<stb::clock::ScaledClock>(50);
    auto previous = stb::clock::setClock(fast);
    const auto real = std::chrono::steady_clock::now();
    const auto box = fast->monotonic();
    EXPECT_TRUE(box_sleep(2000));
    EXPECT_GE(fast->monotonic() - box, 2s);
    EXPECT_LT(std::chrono::steady_clock::now() - real, 1s);  // 40 ms at 50 times
    // An interruption is seen within a slice.
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop = true;
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(box_sleep(600000, [&] { return stop.load(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    stopper.join();
    // A wait that has something returns it at once.
    EXPECT_EQ(box_wait(5000, [](int) { return 3; }), 3);
    stb::clock::setClock(previous);
}

}  // namespace
