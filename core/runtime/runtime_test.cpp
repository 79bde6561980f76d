/*
 * Checks the log, exception, semaphore and thread classes by their visible results. Log cases
 * whose output matters run in a child process, so its exit status and captured streams can be
 * compared as whole strings; the other cases run in the test process itself. Thread cases use two
 * small subclasses, one that polls its flags and one that sits in a blocking call, to reach both
 * ways in which Stop() can end a thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "ormelStbException.h"
#include "ormelStbLog.h"
#include "ormelStbSemaphore.h"
#include "ormelThread.h"
#include "testing/subprocess.h"

using stb::test::runInChild;

namespace {

// Polls (real time) until pred holds; the bound only catches a hang.
template <class Pred>
bool waitUntil(Pred pred) {
    // A steady clock keeps the bound right when the wall clock is set meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Asked once more, so a condition that came true during the last sleep still counts.
    return pred();
}

TEST(CoreLog, LevelFilterAndTheSyslogCopyOnStandardError) {
    struct Case {
        int level;
        const char* expected;  // what reaches standard error, in order
    };
    // A message passes when its number is not above the level: level 1 lets 0 and 1 through, level
    // 0 only the error.
    const Case cases[] = {
        {1, "[ERR] e0|[TRC] t1|"},
        {3, "[ERR] e0|[TRC] t1|[INF] i2|[DMP] d3|"},
        {0, "[ERR] e0|"},
    };
    for (const auto& c : cases) {
        auto r = runInChild([&] {
            COrmelStbLog log;
            log.start(c.level);
            log.stbLog(0, "e0|");
            log.stbLog(1, "t1|");
            log.stbLog(2, "i2|");
            log.stbLog(3, "d3|");
            return 0;
        });
        ASSERT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, "COrmelStbLog: Log started with level " + std::to_string(c.level) + "\n");
        // LOG_PERROR writes "ormelStbLog[pid]: [LVL] text" lines to standard error.
        std::string seen;
        size_t pos = 0;
        // The prefix "ormelStbLog[42]: " ends in "]: ", while the tag "[ERR] " has no colon, so a
        // line is matched once. Skipping three characters and reading to the newline leaves "[ERR]
        // e0|".
        while ((pos = r.err.find("]: ", pos)) != std::string::npos) {
            pos += 3;
            size_t end = r.err.find('\n', pos);
            seen += r.err.substr(pos, end - pos);
        }
        EXPECT_EQ(seen, c.expected) << "level " << c.level << " stderr: " << r.err;
        EXPECT_NE(r.err.find("ormelStbLog["), std::string::npos);
    }
}

// Until start() the text is formatted as by printf, so "100%%" comes out as "100%", with no tag.
// The exit status reports that runTime() is the object on the child's stack.
TEST(CoreLog, BeforeStartTextGoesToStandardOutputUnchanged) {
    auto r = runInChild([] {
        COrmelStbLog log;
        log.setLogLevel(3);
        log.stbLog(0, "100%% done %s\n", "now");
        ormelLog(1, "via the process-wide log\n");
        return COrmelStbLog::runTime() == &log ? 0 : 1;
    });
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "100% done now\nvia the process-wide log\n");
    EXPECT_EQ(r.err, "");
}

// 4 and -1 lie just outside 0 to 3; a refused change leaves the level at 2.
TEST(CoreLog, ChangeLevelRefusesLevelsOutsideTheRange) {
    COrmelStbLog log;
    log.setLogLevel(2);
    EXPECT_EQ(log.changeLevel(4), 106);
    EXPECT_EQ(log.changeLevel(-1), 106);
    EXPECT_EQ(log.getLogLevel(), 2);
    EXPECT_EQ(log.changeLevel(0), 0);
    EXPECT_EQ(log.getLogLevel(), 0);
}

// The cut applies to the formatted text, since the format itself is only "%s".
TEST(CoreLog, LongLinesAreCutAt1022Characters) {
    auto r = runInChild([] {
        COrmelStbLog log;
        log.setLogLevel(0);
        std::string longText(3000, 'x');
        log.stbLog(0, "%s", longText.c_str());
        return 0;
    });
    EXPECT_EQ(r.out, std::string(1022, 'x'));
}

TEST(CoreException, CarriesItsCodeAndACutMessage) {
    try {
        ORMEL_THROW(125);
    } catch (COrmelStbException* e) {
        EXPECT_EQ(e->getCode(), 125);
        // The exception travels as a pointer to a heap object, so the handler that catches it must
        // delete it.
        delete e;
    }
    COrmelStbException e;
    e.setMessage(std::string(400, 'm').c_str());
    // A null message leaves the earlier text in place: the 400 characters, cut to 255, are still
    // there.
    e.setMessage(nullptr);
    EXPECT_EQ(std::string(e.what()).size(), 255u);
}

TEST(CoreSemaphore, BlocksUntilReleasedAndTwoReleasesLetOnePass) {
    COrmelStbSemaphore sem;
    ASSERT_EQ(sem.getSem(), 0);
    std::atomic<int> passed{0};
    std::thread blocked([&] {
        sem.getSem();
        ++passed;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(passed.load(), 0) << "a taken semaphore blocks the next getSem";
    sem.releaseSem();
    blocked.join();
    // The joined thread took the semaphore and did not give it back, so the next part starts with
    // it taken.
    EXPECT_EQ(passed.load(), 1);

    // Taken again; two releases while nobody waits make it available once, not twice.
    sem.releaseSem();
    sem.releaseSem();
    std::atomic<bool> secondTaken{false};
    std::thread twice([&] {
        sem.getSem();
        ++passed;
        sem.getSem();
        secondTaken.store(true);
        ++passed;
    });
    // The first getSem passes however late the thread starts; the second waits.
    waitUntil([&] { return passed.load() >= 2; });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(secondTaken.load()) << "two releases made the semaphore available twice";
    EXPECT_EQ(passed.load(), 2);
    // Without this release the second getSem() would wait on and the join would not return.
    sem.releaseSem();
    twice.join();
    EXPECT_EQ(passed.load(), 3);
}

// A thread whose loop tests a run flag, as the core's threads do.
class LoopThread : public COrmelThread {
public:
    LoopThread() : COrmelThread(this) {}
    std::atomic<bool> run{true};
    std::atomic<int> rounds{0};
    std::atomic<bool> endedByItself{false};
    void Execute(void*) override {
        setStatus(7);
        // These tests leave run set, so it is stopRequested() that ends the loop.
        while (run && !stopRequested()) {
            ++rounds;
            usleep(1000);
        }
        endedByItself.store(true);  // a cancelled thread never gets here
    }
};

// A thread blocked in a call that never returns by itself.
class BlockedThread : public COrmelThread {
public:
    BlockedThread() : COrmelThread(this) {}
    void Execute(void*) override {
        // pause() returns after a handled signal, hence the loop; it is also a cancellation point,
        // which lets Stop() end the thread.
        for (;;) pause();
    }
};

TEST(CoreThread, StopEndsACooperativeLoopWithoutCancelling) {
    LoopThread t;
    ASSERT_EQ(t.Start(nullptr), 0);
    while (t.rounds < 3) usleep(1000);
    EXPECT_EQ(t.getStatus(), 7);
    EXPECT_EQ(t.Stop(), 0);
    EXPECT_TRUE(t.endedByItself.load());
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(t.getStatus(), 0);
    EXPECT_FALSE(t.getSleepStatus());
}

TEST(CoreThread, StopCancelsAThreadThatIsStillBlockedAfterTheLimit) {
    BlockedThread t;
    t.setStopTimeoutMs(50);
    ASSERT_EQ(t.Start(nullptr), 0);
    usleep(10000);
    EXPECT_EQ(t.Stop(), 0);
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(t.getStatus(), 0);
    // A thread that was not started has nothing to join.
    LoopThread never;
    EXPECT_EQ(never.Stop(), ESRCH);
}

}  // namespace
