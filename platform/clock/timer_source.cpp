/*
 * Runs callbacks at deadlines of the process clock on one thread, which the first start() creates.
 * start() and cancel() edit the shared entry table under the mutex; run() picks the earliest
 * entry, waits for its deadline, and calls a copy of its callback with the mutex released.
 * running_ and idle_ let cancel() wait out a call in progress.
 */
#include "clock/timer_source.h"

#include <pthread.h>

namespace stb::clock {

TimerSource::~TimerSource() { shutdown(); }

void TimerSource::shutdown() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        stopping_ = true;
        entries_.clear();
    }
    cv_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

TimerSource::Id TimerSource::start(Duration first, Duration period, Callback cb) {
    std::lock_guard<std::mutex> g(mutex_);
    if (stopping_) return 0;
    const Id id = nextId_++;
    entries_[id] = Entry{boxClock().monotonic() + first, period, std::move(cb)};
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    cv_.notify_all();
    return id;
}

bool TimerSource::cancel(Id id) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool wasArmed = entries_.erase(id) > 0;
    // A callback that cancels its own timer must not wait here: running_ is reset only after it
    // returns, so it would wait for itself forever.
    if (std::this_thread::get_id() != runnerId_)
        idle_.wait(lock, [&] { return running_ != id; });
    return wasArmed;
}

bool TimerSource::armed(Id id) const {
    std::lock_guard<std::mutex> g(mutex_);
    return entries_.count(id) > 0;
}

void TimerSource::run() {
    pthread_setname_np(pthread_self(), "timers");
    std::unique_lock<std::mutex> lock(mutex_);
    runnerId_ = std::this_thread::get_id();
    while (!stopping_) {
        if (entries_.empty()) {
            cv_.wait(lock);
            continue;
        }
        auto next = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.due < next->second.due) next = it;
        const Duration due = next->second.due;
        if (boxClock().monotonic() < due) {
            boxClock().waitUntil(lock, cv_, due);
            // The wait released the mutex, so entries may have come or gone and the iterator may
            // be stale; the scan starts afresh.
            continue;
        }
        const Id id = next->first;
        Callback cb = next->second.cb;
        if (next->second.period > Duration::zero()) {
            // Keep the rhythm; skip expiries that were missed entirely.
            Duration nextDue = due + next->second.period;
            const Duration now = boxClock().monotonic();
            // With due at 5 s, a period of 1 s and now at 8.5 s, 6 s has passed, so the next
            // expiry is 9.5 s.
            if (nextDue <= now) nextDue = now + next->second.period;
            next->second.due = nextDue;
        } else {
            entries_.erase(next);
        }
        running_ = id;
        lock.unlock();
        cb();
        lock.lock();
        running_ = 0;
        idle_.notify_all();
    }
}

TimerSource& timers() {
    static TimerSource* source = new TimerSource();  // lives until exit; threads may use it late
    return *source;
}

}  // namespace stb::clock
