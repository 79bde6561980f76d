/*
 * Stream time is extrapolated from a base pair, a time stamp and the box time at which it held,
 * scaled by the speed. Changing the speed or starting again replaces that pair under the mutex.
 * Waiters pass in an epoch they read earlier; start, speed changes and interrupts raise it and
 * notify, so a wait ends even if its wake-up came before it began.
 */
#include "videoprov/stream_clock.h"

#include <cmath>

#include "videoprov/es_queue.h"

namespace stb::videoprov {

namespace {
constexpr std::int64_t kWrap = std::int64_t(1) << 33;
}

// The result lies in half a wrap either way: a = 5 and b = 2^33 - 5 give 10 - 2^33, which the
// second correction turns into 10.
std::int64_t ptsDiff(std::int64_t a, std::int64_t b) {
    std::int64_t d = (a - b) % kWrap;
    if (d >= kWrap / 2) d -= kWrap;
    if (d < -kWrap / 2) d += kWrap;
    return d;
}

std::int64_t StreamClock::nowLocked() const {
    if (!valid_) return kNoPts;
    const double elapsed = double((clock::boxClock().monotonic() - baseTime_).count());
    return basePts_ + std::llround(elapsed * 90000.0 / 1e9 * speed_);
}

bool StreamClock::valid() const {
    std::lock_guard<std::mutex> l(mutex_);
    return valid_;
}

std::int64_t StreamClock::now() const {
    std::lock_guard<std::mutex> l(mutex_);
    return nowLocked();
}

void StreamClock::start(std::int64_t pts) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        valid_ = true;
        basePts_ = pts;
        baseTime_ = clock::boxClock().monotonic();
        ++epoch_;  // a wait for a time of the old base would last the jump's length
    }
    cv_.notify_all();
}

void StreamClock::reset() {
    std::lock_guard<std::mutex> l(mutex_);
    valid_ = false;
}

void StreamClock::setSpeed(double speed) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (valid_) {
            // Rebase while speed_ and baseTime_ still hold their old values, or the time already
            // played would be rescaled at the new speed.
            basePts_ = nowLocked();
            baseTime_ = clock::boxClock().monotonic();
        }
        speed_ = speed;
        ++epoch_;
    }
    cv_.notify_all();
}

double StreamClock::speed() const {
    std::lock_guard<std::mutex> l(mutex_);
    return speed_;
}

std::uint64_t StreamClock::epoch() const {
    std::lock_guard<std::mutex> l(mutex_);
    return epoch_;
}

void StreamClock::interrupt() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        ++epoch_;
    }
    cv_.notify_all();
}

StreamClock::Wait StreamClock::waitFor(std::int64_t pts, std::uint64_t epoch) {
    std::unique_lock<std::mutex> l(mutex_);
    auto& box = clock::boxClock();
    for (;;) {
        if (epoch_ != epoch) return Wait::Interrupted;
        if (!valid_) return Wait::Due;
        const std::int64_t ahead = ptsDiff(pts, nowLocked());
        if (ahead <= 0) return Wait::Due;
        clock::Duration wait = std::chrono::hours(1);
        // Rounded up so as not to wake early: 90000 ticks ahead at speed 2 wait 0.5 s. Speed 0
        // skips the division and keeps the hour, after which the loop checks again.
        if (speed_ > 0) wait = clock::Duration(std::int64_t(std::ceil(double(ahead) * 1e9 / 90000.0 / speed_)));
        box.waitUntil(l, cv_, box.monotonic() + wait);
    }
}

StreamClock::Wait StreamClock::waitForStart(std::uint64_t epoch) {
    std::unique_lock<std::mutex> l(mutex_);
    cv_.wait(l, [&] { return valid_ || epoch_ != epoch; });
    return epoch_ != epoch ? Wait::Interrupted : Wait::Due;
}

StreamClock::Wait StreamClock::sleep(clock::Duration d, std::uint64_t epoch) {
    std::unique_lock<std::mutex> l(mutex_);
    auto& box = clock::boxClock();
    // Fixing the deadline once keeps early wake-ups from lengthening the sleep.
    const clock::Duration deadline = box.monotonic() + d;
    while (epoch_ == epoch && box.monotonic() < deadline) box.waitUntil(l, cv_, deadline);
    return epoch_ != epoch ? Wait::Interrupted : Wait::Due;
}

}  // namespace stb::videoprov
