#pragma once
// COrmelThreadSivra: the library's own small POSIX-thread wrapper, base of the engine's
// scan thread (SivraMainThread) and the frontend monitor (TunerMonitorThread). It shares
// nothing with the core's thread wrapper.
//
// Life cycle: the owner creates the object, calls Start (and SetPrio), and at its end
// makes the thread's loop finish by a flag of its own, then calls Stop to join and
// deletes the object. Nothing is locked here; the owner's stop flag and the join are the
// whole shut-down protocol. Derived classes are deleted through their own type (the
// destructor is not virtual).

#include <pthread.h>

class COrmelThreadSivra {
public:
    explicit COrmelThreadSivra(void* owner);
    // The thread must have ended (Stop) before the object goes.
    ~COrmelThreadSivra();
    COrmelThreadSivra(const COrmelThreadSivra&) = delete;
    COrmelThreadSivra& operator=(const COrmelThreadSivra&) = delete;

    // Stores arg and creates the thread on EntryPoint; the result of pthread_create (a
    // second Start while a thread exists gives EBUSY).
    int Start(void* arg);
    // Joins the thread; does not ask it to end. ESRCH when no thread was started.
    int Stop();
    // Joins the thread when it ends within limit_ms of real time: 0, or ETIMEDOUT when it
    // is still running (then it is still joinable and Stop may be called again).
    int Stop(int limit_ms);
    // Runs the thread under SCHED_OTHER at static priority 0, whatever is asked for.
    void SetPrio(int priority);
    pthread_t getThreadId() const { return thread; }
    void* owner() const { return owner_; }

    static void* EntryPoint(void* self);
    int Run(void* arg);
    virtual void Setup();
    virtual void Execute(void* arg);

private:
    void* owner_;
    pthread_t thread{};
    void* arg_ = nullptr;
    bool started = false;
};
