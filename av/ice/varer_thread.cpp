// VARER threads: the priority table, the class table and the thread entry.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "ice/varer.h"

// Filled in before the thread starts and read by it through the pointer, so it must not be freed
// until the thread has been joined.
struct VARER_Thread {
    VARER_ThreadFunction function = nullptr;
    void* argument = nullptr;
    int priority = 0;
    pthread_t thread{};
    std::string name;
    bool joined = false;
};

namespace {

struct NamedPriority {
    const char* name;
    int priority;
};
// Threads of the device layer that keep their name and run at these SCHED_FIFO priorities.
constexpr NamedPriority kPriorityTable[] = {
    {"$DVREVT", 7},  {"$FEREAD", 13},    {"$PLAY", 11},    {"$REC", 12},
    {"$SECTA", 9},   {"$TPDATA", 10},    {"$RCCONTROL", 14}, {"$RCKEY", 7},
    {"$VPROVIDER", 8}, {"$HDMIEVTS", 7}, {"$PCRDATA", 7},
};

struct NamedClass {
    const char* name;
    int threadClass;
};
// A name found here overrides the caller's class: "TimeKeeper" is class 1, priority 2, whatever
// class is passed.
constexpr NamedClass kClassTable[] = {
    {"AudioMonitor", 1},    {"AudioSampleMonitor", 1}, {"VideoMonitor0", 5}, {"Timers task", 5},
    {"TunerController0", 3}, {"CommonInterface", 3},   {"TimeKeeper", 1},    {"PMTHub0", 2},
    {"NITHub", 2},          {"EITCache", 1},           {"EITHub", 1},        {"SDTHub", 2},
    {"SubtitleRenderer", 3}, {"UIFrameworkTask", 3},   {"ServiceSupervisor0", 2},
    {"UIControlTask", 2},   {"ServiceFinder", 2},      {"DSMCC", 0},         {"remote", 2},
    {"RangeSearchJob", 2},
};

std::atomic<bool> realTimeWarned{false};

// A handler has to exist: by default SIGUSR2 ends the process, and an ignored signal would not
// interrupt a blocking call.
void ignoreInterrupt(int) {}

void installInterruptHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = ignoreInterrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: the interrupted call returns EINTR
        sigaction(SIGUSR2, &sa, nullptr);
    });
}

void* threadEntry(void* arg) {
    auto* t = static_cast<VARER_Thread*>(arg);
    // The kernel keeps the first 15 characters.
    prctl(PR_SET_NAME, t->name.c_str(), 0, 0, 0);
    // Runs after the naming, so the function already sees its thread under the final name.
    t->function(t->argument);
    return nullptr;
}

// Creates the thread at the asked SCHED_FIFO priority; where the host refuses real-time
// scheduling (EPERM), it runs with the creator's normal scheduling instead.
int startThread(VARER_Thread* t) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    int rc = -1;
    if (t->priority > 0) {
        sched_param param{};
        param.sched_priority = t->priority;
        // Without PTHREAD_EXPLICIT_SCHED the new thread would inherit the creator's scheduling and
        // the policy and priority set here would be ignored.
        if (pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) == 0 &&
            pthread_attr_setschedpolicy(&attr, SCHED_FIFO) == 0 && pthread_attr_setschedparam(&attr, &param) == 0) {
            rc = pthread_create(&t->thread, &attr, threadEntry, t);
            // pthread_create returns the error instead of setting errno. The exchange lets just
            // one thread print, even when several are refused at the same moment.
            if (rc == EPERM && !realTimeWarned.exchange(true))
                std::printf("VARER: real-time priority refused for thread %s (%s); threads run with normal scheduling\n",
                            t->name.c_str(), std::strerror(rc));
        }
    }
    pthread_attr_destroy(&attr);
    // Reached for priority 0 and after any failure above, not only EPERM; rc is still -1 if no
    // creation was tried. Default attributes are used.
    if (rc != 0) rc = pthread_create(&t->thread, nullptr, threadEntry, t);
    return rc;
}

}  // namespace

extern "C" {

VARER_ThreadHandle VARER_ThreadCreate(VARER_ThreadFunction function, void* argument, varer_uint stackSize,
                                      int threadClass, const char* name) {
    (void)stackSize;
    if (function == nullptr || name == nullptr) return nullptr;
    auto* t = new (std::nothrow) VARER_Thread;
    if (t == nullptr) return nullptr;
    t->function = function;
    t->argument = argument;
    bool named = false;
    for (const auto& row : kPriorityTable) {
        if (std::strcmp(row.name, name) == 0) {
            t->priority = row.priority;
            t->name = name;
            named = true;
            break;
        }
    }
    if (!named) {
        int cls = threadClass;
        for (const auto& row : kClassTable)
            if (std::strcmp(row.name, name) == 0) cls = row.threadClass;
        // Class 0 gives 1 and class 5 gives 6; a class outside 0..5, such as 7, gives 0 and so no
        // real-time attempt.
        t->priority = cls >= 0 && cls <= 5 ? cls + 1 : 0;
        // The "#" counts towards the kernel's 15 characters: "SubtitleRenderer" shows as
        // "#SubtitleRender".
        t->name = std::string("#") + name;
    }
    if (startThread(t) != 0) {
        // No thread was started, so nothing else holds the pointer.
        delete t;
        return nullptr;
    }
    return t;
}

void VARER_ThreadWaitForExit(VARER_ThreadHandle thread) {
    // Joining a pthread twice is undefined, so the flag turns a repeated wait, or a delete after a
    // wait, into a no-op.
    if (thread == nullptr || thread->joined) return;
    pthread_join(thread->thread, nullptr);
    thread->joined = true;
}

void VARER_ThreadDelete(VARER_ThreadHandle thread) {
    if (thread == nullptr) return;
    VARER_ThreadWaitForExit(thread);
    delete thread;
}

void VARER_ThreadInterrupt(VARER_ThreadHandle thread) {
    // After the join the pthread id is no longer valid and must not be signalled.
    if (thread == nullptr || thread->joined) return;
    // The handler must be in place before the first signal is sent.
    installInterruptHandler();
    pthread_kill(thread->thread, SIGUSR2);
}

// Stays at the requested value even if the thread fell back to normal scheduling.
int VARER_ThreadPriority(VARER_ThreadHandle thread) { return thread == nullptr ? 0 : thread->priority; }

}  // extern "C"
