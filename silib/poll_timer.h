#pragma once
// A timer that delivers nothing and is read by polling, on the box clock's monotonic time
// (so tests can run it fast). It stands where the box's code polls a POSIX timer made
// with SIGEV_NONE: armed with a first expiry and a repeat period.
//
// Not thread-safe: each timer belongs to the one thread that arms and reads it.

#include <chrono>

#include "clock/clock.h"

class PollTimer {
public:
    // First expiry `first` seconds from now, then every `period` seconds (0: once).
    void arm(int first, int period) {
        armed_ = true;
        armed_at_ = stb::clock::boxClock().monotonic();
        due_ = armed_at_ + std::chrono::seconds(first);
        period_ = std::chrono::seconds(period);
    }
    void disarm() { armed_ = false; }
    bool armed() const { return armed_; }

    // True once the first expiry has passed; it stays true until the timer is armed again.
    bool run_out() const { return run_out(stb::clock::boxClock().monotonic()); }
    // The same at a monotonic time read once for many timers.
    bool run_out(stb::clock::Duration now) const { return armed_ && now >= due_; }

    // Whole seconds to the next expiry, as the POSIX timer reports them: after the first
    // expiry a repeating timer counts down its period again; a one-shot timer that has run
    // out, and a disarmed one, give 0.
    int remaining_seconds() const {
        if (!armed_) return 0;
        stb::clock::Duration left = due_ - stb::clock::boxClock().monotonic();
        if (left <= stb::clock::Duration::zero()) {
            if (period_ <= stb::clock::Duration::zero()) return 0;
            left = period_ - (-left) % period_;
        }
        return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(left).count());
    }

    // Whole seconds since the timer was armed (0 when disarmed).
    int elapsed_seconds() const {
        if (!armed_) return 0;
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(stb::clock::boxClock().monotonic() - armed_at_).count());
    }

private:
    bool armed_ = false;
    stb::clock::Duration armed_at_{0};
    stb::clock::Duration due_{0};
    stb::clock::Duration period_{0};
};
