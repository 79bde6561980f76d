#pragma once
// The wrapper every core thread derives from: Start() runs Setup() and then Execute()
// on a new POSIX thread.
//
// Stopping: the owner clears the run flag its Execute() loop tests (an std::atomic) and
// calls Stop(). Stop() also raises stopRequested(), waits up to the stop limit (2 s by
// default) for Execute() to return, and only a thread that is still running after that
// is cancelled and joined. Cancellation unwinds the thread's stack: code on such a
// thread must not swallow it in a catch (...) without rethrowing.
//
// An owner stops its thread before deleting the object; the destructor does not stop it.
//
// A thread that must not be torn apart in the middle of a piece of work (a database copy,
// a device call) holds a COrmelCancelHold over it: a cancel that comes meanwhile is acted
// on at the thread's next cancellation point after the hold ends, so Stop() then waits
// for that work to finish.

#include <pthread.h>

#include <atomic>

// Holds off the cancellation of the calling thread while it lives (the previous state
// comes back at the end).
class COrmelCancelHold {
public:
    COrmelCancelHold() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~COrmelCancelHold() { pthread_setcancelstate(previous_, nullptr); }
    COrmelCancelHold(const COrmelCancelHold&) = delete;
    COrmelCancelHold& operator=(const COrmelCancelHold&) = delete;

private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

class COrmelThread {
public:
    explicit COrmelThread(void* owner);
    virtual ~COrmelThread();
    COrmelThread(const COrmelThread&) = delete;
    COrmelThread& operator=(const COrmelThread&) = delete;

    virtual void Setup() {}
    virtual void Execute(void* /*argument*/) {}

    // 0, or the error of pthread_create.
    int Start(void* argument);
    // The result of the join; ESRCH when the thread was never started, EDEADLK when
    // called from the thread itself.
    int Stop();

    pthread_t getThreadId() const { return threadId_; }
    void setStatus(int status) { status_.store(status); }
    int getStatus() const { return status_.load(); }
    void setSleepStatus(bool sleeping) { sleepStatus_.store(sleeping); }
    bool getSleepStatus() const { return sleepStatus_.load(); }
    // True once Stop() was called; loops may test it as well as their own run flag.
    bool stopRequested() const { return stopRequested_.load(); }
    // True between Start() and the end of Execute().
    bool isRunning() const { return running_.load(); }
    void setStopTimeoutMs(int ms) { stopTimeoutMs_ = ms; }

protected:
    void* owner_;

private:
    static void* entry(void* self);

    pthread_t threadId_{};
    bool started_ = false;
    std::atomic<int> status_{0};
    std::atomic<bool> sleepStatus_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
    void* argument_ = nullptr;
    int stopTimeoutMs_ = 2000;
};
