/*
 * Runs Execute on a pthread and ends it in two stages. Start hands the object itself to entry, so
 * it must outlive the thread; Stop raises stopRequested_, waits up to stopTimeoutMs_ and cancels
 * when that time runs out.
 */
#include "ormelThread.h"

#include <cerrno>
#include <ctime>

#include "ormelStbLog.h"

namespace {
// Clears the running flag however Execute() ends, cancellation included.
struct RunningGuard {
    std::atomic<bool>& running;
    ~RunningGuard() { running.store(false); }
};
}  // namespace

COrmelThread::COrmelThread(void* owner) : owner_(owner) {}

COrmelThread::~COrmelThread() {
    ormelLog(O_STB_LOG_INF, " COrmelThread DELETE pThis=%p ID=0x%lx\n", owner_, (unsigned long)threadId_);
}

void* COrmelThread::entry(void* self) {
    auto* t = static_cast<COrmelThread*>(self);
    RunningGuard guard{t->running_};
    t->Setup();
    t->Execute(t->argument_);
    return nullptr;
}

int COrmelThread::Start(void* argument) {
    argument_ = argument;
    stopRequested_.store(false);
    // Set before the thread exists: a short Execute could otherwise finish first and its cleared
    // flag be overwritten with true.
    running_.store(true);
    const int rc = pthread_create(&threadId_, nullptr, &COrmelThread::entry, this);
    started_ = rc == 0;
    if (!started_) running_.store(false);
    ormelLog(O_STB_LOG_INF, " COrmelThread::Start pThis=%p ID=%lu code=%d\n", owner_, (unsigned long)threadId_, rc);
    return rc;
}

int COrmelThread::Stop() {
    ormelLog(O_STB_LOG_INF, " COrmelThread::Stop pThis=%p ID=%lu\n", owner_, (unsigned long)threadId_);
    if (!started_) {
        status_.store(0);
        sleepStatus_.store(false);
        return ESRCH;
    }
    // A thread cannot join itself; started_ stays true, so another thread can still call Stop.
    if (pthread_equal(threadId_, pthread_self())) return EDEADLK;
    stopRequested_.store(true);

    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += stopTimeoutMs_ / 1000;
    until.tv_nsec += long(stopTimeoutMs_ % 1000) * 1000000L;
    // Carries into seconds, as tv_nsec must stay below one billion: 700000000 plus 500 ms gives
    // 1200000000, so one second more and 200000000.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    int rc = pthread_timedjoin_np(threadId_, nullptr, &until);
    if (rc == ETIMEDOUT) {
        pthread_cancel(threadId_);
        ormelLog(O_STB_LOG_INF, " COrmelThread::Stop  canceled pThis=%p ID=%lu\n", owner_, (unsigned long)threadId_);
        // Cancellation is only a request, so this join waits without a time limit until the thread
        // has ended.
        rc = pthread_join(threadId_, nullptr);
    }
    ormelLog(O_STB_LOG_INF, " COrmelThread::Stop  joined pThis=%p ID=%lu\n", owner_, (unsigned long)threadId_);
    started_ = false;
    status_.store(0);
    sleepStatus_.store(false);
    return rc;
}
