// VARER: thread names and priorities as the kernel reports them, a host that refuses
// real-time scheduling, mutexes and the in-process message queues.
#include "ice/varer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "ice/ice_test_support.h"
#include "testing/box_root_test.h"

namespace {

// Shared between a test and the thread it starts. It lives on the test's stack, so the thread must
// be joined before the Probe goes out of scope.
struct Probe {
    std::atomic<long> tid{0};
    std::atomic<bool> release{false};
};

void probeMain(void* arg) {
    auto* p = static_cast<Probe*>(arg);
    // A non-zero tid tells the test that the thread is running. The thread entry sets the name
    // before it calls this function, so the name can be read from then on.
    p->tid.store(long(syscall(SYS_gettid)));
    while (!p->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

using stb::icetest::waitFor;

// Reads the name the kernel holds for a thread of this process. A thread that has already ended
// gives an empty string, which is why probes are kept alive until released.
std::string commOf(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string s;
    std::getline(in, s);
    return s;
}

// One row: the name and class passed to VARER_ThreadCreate, then the kernel name and the priority
// expected from them.
struct ThreadCase {
    const char* name;
    int threadClass;
    const char* comm;
    int priority;
};

class VarerThreads : public ::testing::TestWithParam<ThreadCase> {};

// Named threads keep their name at the table's priority; others get "#" and class + 1.
TEST_P(VarerThreads, RunUnderTheirNameAndPriority) {
    const ThreadCase& c = GetParam();
    Probe probe;
    VARER_ThreadHandle t = VARER_ThreadCreate(probeMain, &probe, 4096, c.threadClass, c.name);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(waitFor([&] { return probe.tid.load() != 0; }));
    const long tid = probe.tid.load();
    EXPECT_EQ(commOf(tid), c.comm);
    // This is the priority asked for, so it holds even on a host that refused real-time
    // scheduling; the policy actually in force is checked separately below.
    EXPECT_EQ(VARER_ThreadPriority(t), c.priority);
    const int policy = sched_getscheduler(pid_t(tid));
    sched_param param{};
    ASSERT_EQ(sched_getparam(pid_t(tid), &param), 0);
    // Priority 0 skips the SCHED_FIFO attempt altogether, so only the absence of that policy is
    // checked.
    if (c.priority == 0) {
        EXPECT_NE(policy, SCHED_FIFO);
    } else if (policy == SCHED_FIFO) {
        EXPECT_EQ(param.sched_priority, c.priority);
    } else {
        // The host refused real-time scheduling: normal scheduling instead.
        EXPECT_EQ(policy, SCHED_OTHER);
    }
    // Must come before the delete, which joins the thread: an unreleased probe would loop for ever
    // and hang the test.
    probe.release.store(true);
    VARER_ThreadDelete(t);
}

// The rows cover each way to a priority. "$PLAY" ignores its class 5 and gets 11 from the priority
// table; "$JUMP" is in neither table, so 5 + 1 = 6; "TimeKeeper" is passed class 4, but the class
// table's 1 wins and gives 2; "Elsewhere" has class 7, outside 0..5, and gets 0.
INSTANTIATE_TEST_SUITE_P(Table, VarerThreads,
                         ::testing::Values(ThreadCase{"$FEREAD", 5, "$FEREAD", 13}, ThreadCase{"$REC", 5, "$REC", 12},
                                           ThreadCase{"$PLAY", 5, "$PLAY", 11},
                                           ThreadCase{"$DVREVT", 5, "$DVREVT", 7},
                                           ThreadCase{"$HDMIEVTS", 5, "$HDMIEVTS", 7},
                                           ThreadCase{"$JUMP", 5, "#$JUMP", 6},
                                           ThreadCase{"$VPROV0", 5, "#$VPROV0", 6},
                                           ThreadCase{"$VPROV1", 5, "#$VPROV1", 6},
                                           ThreadCase{"TimeKeeper", 4, "#TimeKeeper", 2},
                                           ThreadCase{"Elsewhere", 7, "#Elsewhere", 0}),
                         [](const ::testing::TestParamInfo<ThreadCase>& i) {
                             // Test names may not contain "$", so only letters and digits are
                             // kept: "$PLAY" becomes "PLAY". The results must stay distinct, as
                             // gtest refuses duplicate names.
                             std::string n;
                             for (const char* p = i.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
                             return n;
                         });

// Where real-time scheduling is refused (an unprivileged user without an RLIMIT_RTPRIO
// allowance), threads still start, with normal scheduling and one warning.
TEST(Varer, RefusedRealTimePriorityFallsBackWithOneWarning) {
    // A process warns once; when this one was refused already, the child inherits that.
    Probe parentProbe;
    // Finds out whether this process is refused real-time scheduling. If so, the warning has been
    // used up by now, and the forked child starts with the flag already set.
    VARER_ThreadHandle pt = VARER_ThreadCreate(probeMain, &parentProbe, 4096, 5, "$PLAY");
    ASSERT_NE(pt, nullptr);
    ASSERT_TRUE(waitFor([&] { return parentProbe.tid.load() != 0; }));
    const bool parentRefused = sched_getscheduler(pid_t(parentProbe.tid.load())) != SCHED_FIFO;
    parentProbe.release.store(true);
    VARER_ThreadDelete(pt);
    // Text still buffered at the fork would be copied into the child and written to the pipe,
    // spoiling the comparison of the output.
    std::fflush(stdout);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        // Root may use real-time priorities whatever the limit says, so the child also gives up
        // its user. The group goes first, because once the user has changed there is no right left
        // to change it.
        rlimit none{0, 0};
        setrlimit(RLIMIT_RTPRIO, &none);
        if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) _exit(3);
        int bad = 0;
        // Two threads in one process: both must fall back, but only the first, "$FEREAD", may
        // print the warning.
        for (const char* name : {"$FEREAD", "$REC"}) {
            Probe probe;
            VARER_ThreadHandle t = VARER_ThreadCreate(probeMain, &probe, 4096, 5, name);
            // Exit statuses tell the failures apart: 3 for keeping root, 4 for a thread that did
            // not start, 5 for one with the wrong policy.
            if (t == nullptr || !waitFor([&] { return probe.tid.load() != 0; })) _exit(4);
            if (sched_getscheduler(pid_t(probe.tid.load())) != SCHED_OTHER) bad = 5;
            probe.release.store(true);
            VARER_ThreadDelete(t);
        }
        // _exit does not flush stdio, so without this the warning would never reach the pipe.
        // _exit itself keeps the child from running the parent's exit handlers.
        std::fflush(stdout);
        _exit(bad);
    }
    // While the parent held a write end open, the read loop below would never see the end of the
    // output.
    close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    close(out[0]);
    int status = 0;
    // Waiting comes after reading to the end, so the child cannot block on a full pipe while the
    // parent waits for it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_EQ(text, parentRefused ? std::string() : std::string(
              "VARER: real-time priority refused for thread $FEREAD (Operation not permitted); threads run with "
              "normal scheduling\n"));
}

TEST(Varer, TryLockOfAMutexHeldElsewhereDoesNotWait) {
    VARER_MutexHandle m = VARER_MutexCreate();
    ASSERT_NE(m, nullptr);
    // held makes sure the lock is taken before the first try, and done keeps it taken until that
    // try has returned.
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        VARER_MutexLock(m);
        held.store(true);
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        VARER_MutexUnlock(m);
    });
    ASSERT_TRUE(waitFor([&] { return held.load(); }));
    EXPECT_EQ(VARER_MutexTryLock(m), 0);
    done.store(true);
    holder.join();
    // The holder has been joined, so the mutex is free. It must be unlocked again before the
    // destroy, which takes the lock itself.
    EXPECT_EQ(VARER_MutexTryLock(m), 1);
    EXPECT_EQ(VARER_MutexUnlock(m), 0);
    VARER_MutexDestroy(m);
    VARER_MutexDestroy(nullptr);
}

TEST(Varer, TimeIsTheWallClockInMilliseconds) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const uint32_t t = VARER_Time();
    // Subtracting in 32 bits and reading the result as signed survives the wrap: 5 - 4294967290
    // gives 11, not a huge negative number.
    const int64_t diff = int32_t(uint32_t(uint64_t(now)) - t);
    EXPECT_LT(diff < 0 ? -diff : diff, 60000);
}

struct Msg {
    unsigned char b[VARER_MESSAGE_SIZE];
};
Msg msg(unsigned char n) {
    Msg m{};
    // Every byte carries n, so a test may check any position to see that the message was copied
    // whole.
    std::memset(m.b, n, sizeof m.b);
    return m;
}

TEST(VarerQueue, DeliversInOrderAndRefusesWhenFullOrEmpty) {
    VARER_MessageQueueHandle q = VARER_MessageQueueCreate(2);
    ASSERT_NE(q, nullptr);
    Msg in1 = msg(1), in2 = msg(2), in3 = msg(3), out{};
    EXPECT_EQ(VARER_MessageGet(q, &out, 0), 0);    // empty: at once
    EXPECT_EQ(VARER_MessageGet(q, &out, 20), 0);   // empty at the deadline
    EXPECT_EQ(VARER_MessageSend(q, &in1, 0), 1);
    // Waiting without limit returns at once here, as one of the two places is still free.
    EXPECT_EQ(VARER_MessageSend(q, &in2, -1), 1);
    EXPECT_EQ(VARER_MessageSend(q, &in3, 0), 0);   // full: at once
    EXPECT_EQ(VARER_MessageSend(q, &in3, 20), 0);  // full at the deadline
    EXPECT_EQ(VARER_MessageCount(q), 2u);
    ASSERT_EQ(VARER_MessageGet(q, &out, -1), 1);
    EXPECT_EQ(out.b[0], 1);
    ASSERT_EQ(VARER_MessageGet(q, &out, 0), 1);
    // The last of the 12 bytes, which shows that the message was not cut short.
    EXPECT_EQ(out.b[11], 2);
    // Null queue, message or buffer.
    EXPECT_EQ(VARER_MessageSend(nullptr, &in1, 0), 0);
    EXPECT_EQ(VARER_MessageSend(q, nullptr, 0), 0);
    EXPECT_EQ(VARER_MessageGet(q, nullptr, 0), 0);
    EXPECT_EQ(VARER_MessageGet(nullptr, &out, 0), 0);
    VARER_MessageQueueDestroy(q);
    VARER_MessageQueueDestroy(nullptr);
}

TEST(VarerQueue, GetWithoutLimitWaitsForASender) {
    VARER_MessageQueueHandle q = VARER_MessageQueueCreate(4);
    ASSERT_NE(q, nullptr);
    std::thread sender([&] {
        // Gives the receiver time to start waiting first. The result is the same if the sender
        // wins the race.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Msg m = msg(7);
        VARER_MessageSend(q, &m, -1);
    });
    Msg out{};
    EXPECT_EQ(VARER_MessageGet(q, &out, -1), 1);
    EXPECT_EQ(out.b[5], 7);
    // The receiver can return while the sender is still inside VARER_MessageSend, so the join must
    // come before the queue is destroyed.
    sender.join();
    VARER_MessageQueueDestroy(q);
}

// Queues are the process's own: more than 256 of them open at once stay apart, a new one
// starts empty, and none leaves a descriptor or a system-wide name behind.
TEST(VarerQueue, ManyOpenQueuesStayApartAndLeaveNothing) {
    const int fdsBefore = stb::icetest::countEntries("fd");
    std::vector<VARER_MessageQueueHandle> qs;
    for (int i = 0; i < 300; ++i) {
        qs.push_back(VARER_MessageQueueCreate(1));
        ASSERT_NE(qs.back(), nullptr);
        Msg out{};
        ASSERT_EQ(VARER_MessageGet(qs.back(), &out, 0), 0) << "queue " << i << " starts with a message";
        // The value wraps at 256, so queue 256 holds 0 like queue 0, and queue 299 holds 43. The
        // check below casts in the same way.
        Msg m = msg(static_cast<unsigned char>(i));
        ASSERT_EQ(VARER_MessageSend(qs.back(), &m, 0), 1);
    }
    for (int i = 0; i < 300; ++i) {
        Msg out{};
        ASSERT_EQ(VARER_MessageGet(qs[std::size_t(i)], &out, 0), 1);
        EXPECT_EQ(out.b[0], static_cast<unsigned char>(i));
        VARER_MessageQueueDestroy(qs[std::size_t(i)]);
    }
    EXPECT_EQ(stb::icetest::countEntries("fd"), fdsBefore);
}

}  // namespace
