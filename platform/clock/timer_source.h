#pragma once
// The one timer source: callbacks run at deadlines of the process clock, on the timer
// thread ("timers"). A callback must not block for long; it may start and cancel timers.
//
// cancel() from another thread waits until a running callback of that timer has
// returned, so after cancel() the callback's captures may be destroyed. cancel() from
// inside the callback itself does not wait.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "clock/clock.h"

namespace stb::clock {

class TimerSource {
public:
    using Id = std::uint64_t;
    using Callback = std::function<void()>;

    TimerSource() = default;
    ~TimerSource();
    TimerSource(const TimerSource&) = delete;
    TimerSource& operator=(const TimerSource&) = delete;

    // First expiry after `first`, then every `period` (0: once). Returns a non-zero id.
    Id start(Duration first, Duration period, Callback cb);
    // Disarms the timer; true when it was still armed.
    bool cancel(Id id);
    // True while the timer is armed.
    bool armed(Id id) const;
    // Stops the thread; pending timers are dropped.
    void shutdown();

private:
    struct Entry {
        Duration due;
        Duration period;
        Callback cb;
    };
    void run();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::map<Id, Entry> entries_;
    Id nextId_ = 1;
    Id running_ = 0;
    std::thread::id runnerId_;
    std::condition_variable idle_;
    std::thread thread_;
    bool stopping_ = false;
};

// The process-wide timer source.
TimerSource& timers();

}  // namespace stb::clock
