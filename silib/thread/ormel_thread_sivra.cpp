/*
 * Wraps one POSIX thread that can be started again after it has been joined. Start passes the
 * object itself to EntryPoint, which calls Run on the new thread, and Run calls Setup and then
 * Execute. The started flag means "not yet joined" rather than "still running": only a successful
 * join in either Stop clears it.
 */
#include "ormel_thread_sivra.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

#include "sivra_trace.h"

COrmelThreadSivra::COrmelThreadSivra(void* owner) : owner_(owner) {}

COrmelThreadSivra::~COrmelThreadSivra() {
    if (started) sivra_trace(0, "ERROR: thread object deleted while its thread was not joined\n");
}

int COrmelThreadSivra::Start(void* arg) {
    if (started) return EBUSY;
    // Stored before the thread is created, because EntryPoint reads it from the new thread.
    arg_ = arg;
    const int rc = pthread_create(&thread, nullptr, &COrmelThreadSivra::EntryPoint, this);
    started = rc == 0;
    return rc;
}

void* COrmelThreadSivra::EntryPoint(void* self) {
    auto* t = static_cast<COrmelThreadSivra*>(self);
    t->Run(t->arg_);
    return nullptr;
}

int COrmelThreadSivra::Run(void* arg) {
    Setup();
    Execute(arg);
    return 0;
}

void COrmelThreadSivra::Setup() {}

void COrmelThreadSivra::Execute(void*) {}

int COrmelThreadSivra::Stop() {
    if (!started) return ESRCH;
    const int rc = pthread_join(thread, nullptr);
    if (rc == 0) started = false;
    return rc;
}

// The join takes an absolute real-time deadline. With limit_ms 1500 at 10.7 s, the nanoseconds
// reach 1.2e9 and the carry makes it 12.2 s.
int COrmelThreadSivra::Stop(int limit_ms) {
    if (!started) return ESRCH;
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += limit_ms / 1000;
    until.tv_nsec += long(limit_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    const int rc = pthread_timedjoin_np(thread, nullptr, &until);
    // After a time-out the thread runs on and started stays set, so Stop can be called again.
    if (rc == 0) started = false;
    return rc;
}

void COrmelThreadSivra::SetPrio(int priority) {
    int policy = 0;
    sched_param before{};
    pthread_getschedparam(thread, &policy, &before);
    // The scan and monitor threads run under normal time-sharing whatever is asked.
    sched_param want{};
    // SCHED_OTHER accepts no other static priority on Linux; the requested one appears only in the
    // trace.
    want.sched_priority = 0;
    const int rc = pthread_setschedparam(thread, SCHED_OTHER, &want);
    sivra_trace(4, "rc %d, Changing thread %x priority from %d to %d\n", rc, unsigned(thread), before.sched_priority,
                priority);
    sched_param after{};
    const int rc2 = pthread_getschedparam(thread, &policy, &after);
    sivra_trace(4, " rc = %d After change %d\n", rc2, after.sched_priority);
}
