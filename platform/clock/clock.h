#pragma once
// The one clock of the process: monotonic and wall time, and waits measured on it.
// On the box it is the system clock. Tests install a ManualClock (time moves only when
// the test says) or a ScaledClock (time runs N times faster than real time), so minutes
// of box time pass in milliseconds. Set STB_CLOCK_SPEED=N to start a process on a
// ScaledClock.
//
// Every function may be called from any thread. setClock() is meant for test set-up,
// before the threads that use the clock are started.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace stb::clock {

using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    // Time since an arbitrary fixed start; never goes backwards.
    virtual Duration monotonic() const = 0;
    // The box's wall-clock time.
    virtual WallTime wall() const = 0;
    // Sets the box's wall clock (settimeofday on the box); the host clock is never set.
    virtual void setWall(WallTime t) = 0;
    // Waits on cv (lock held) until notified or until monotonic() reaches deadline.
    // Like condition_variable::wait_until it may wake spuriously.
    virtual std::cv_status waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                     Duration deadline) = 0;

    template <class Pred>
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration deadline, Pred pred) {
        while (!pred())
            if (waitUntil(lock, cv, deadline) == std::cv_status::timeout) return pred();
        return true;
    }
    template <class Pred>
    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration d, Pred pred) {
        return waitUntil(lock, cv, monotonic() + d, pred);
    }
    // Sleeps the whole duration on this clock.
    void sleepFor(Duration d);
};

// The process-wide clock.
Clock& boxClock();
// Installs a clock for the whole process (null restores the default); returns the old one.
std::shared_ptr<Clock> setClock(std::shared_ptr<Clock> c);

// Real time.
class SystemClock : public Clock {
public:
    Duration monotonic() const override;
    WallTime wall() const override;
    void setWall(WallTime t) override;
    std::cv_status waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             Duration deadline) override;

private:
    std::atomic<std::int64_t> wallOffsetNs_{0};
};

// Real time multiplied by a speed factor, starting now.
class ScaledClock : public Clock {
public:
    explicit ScaledClock(double speed, WallTime wallStart = std::chrono::system_clock::now());
    Duration monotonic() const override;
    WallTime wall() const override;
    void setWall(WallTime t) override;
    std::cv_status waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             Duration deadline) override;
    double speed() const { return speed_; }

private:
    const double speed_;
    const std::chrono::steady_clock::time_point realStart_;
    std::atomic<std::int64_t> wallAtStartNs_;
};

// Time that moves only by advance(). Waiters notice an advance within about a millisecond.
class ManualClock : public Clock {
public:
    explicit ManualClock(WallTime wallStart = WallTime(std::chrono::seconds(1700000000)));
    Duration monotonic() const override;
    WallTime wall() const override;
    void setWall(WallTime t) override;
    std::cv_status waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             Duration deadline) override;
    void advance(Duration d);

private:
    std::atomic<std::int64_t> monoNs_{0};
    std::atomic<std::int64_t> wallNs_;
};

// Milliseconds of the process clock's monotonic time; handy for time-outs.
std::int64_t monotonicMs();

// A speed factor from the environment variable `name` (STB_CLOCK_SPEED, STB_AIR_SPEED): 1
// when unset or empty; a number above 0 as given; with `full` >= 0, the word "full" gives
// `full`. Anything else is refused: a message naming the variable on standard error, and
// the process ends with status 2 (a program must not run at a speed nobody asked for).
double speedFromEnvironment(const char* name, double full = -1);

}  // namespace stb::clock
