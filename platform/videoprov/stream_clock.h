#pragma once
// The decoder's system time clock: 90 kHz stream time running on the box clock at the
// playing speed. It starts at the first picture presented (or the first sound when there
// is no picture) and jumps with the stream where its time stamps jump (a file played in a
// loop, a cut in a recording).
//
// Threads: the decoding threads wait on it; the provider's callers change its speed and
// reset it. Every function takes its lock; waits end early on interrupt() and start().
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "clock/clock.h"

namespace stb::videoprov {

class StreamClock {
public:
    bool valid() const;
    // Stream time now (kNoPts before start()).
    std::int64_t now() const;
    void start(std::int64_t pts);
    void reset();
    // Speed factor: 0 holds the time, 2 runs it twice as fast.
    void setSpeed(double speed);
    double speed() const;

    enum class Wait { Due, Interrupted };
    // Waits until the clock reaches pts (at speed 0 until the speed changes); Interrupted
    // when interrupt() or start() was called since `epoch` was read.
    Wait waitFor(std::int64_t pts, std::uint64_t epoch);
    // Waits until start() or interrupt().
    Wait waitForStart(std::uint64_t epoch);
    // Waits this much box time or until interrupt().
    Wait sleep(clock::Duration d, std::uint64_t epoch);
    std::uint64_t epoch() const;
    void interrupt();

private:
    std::int64_t nowLocked() const;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool valid_ = false;
    std::int64_t basePts_ = 0;
    clock::Duration baseTime_{0};
    double speed_ = 1.0;
    std::uint64_t epoch_ = 0;
};

// Difference a - b of two 33-bit time stamps, taking the wrap into account.
std::int64_t ptsDiff(std::int64_t a, std::int64_t b);

}  // namespace stb::videoprov
