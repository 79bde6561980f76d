/*
 * Supplies the process-wide box clock in three forms: the host's time with a movable wall offset,
 * time running at a chosen speed, and time that moves only when advanced. Callers reach the
 * current one through boxClock(), which makes a default on first use, while setClock() swaps in
 * another. Monotonic time is kept apart from wall time, so setting the wall clock does not shift a
 * deadline. Deadlines are in the clock's own monotonic time, so a reading from one clock must not
 * be used with another.
 */
#include "clock/clock.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace stb::clock {

using namespace std::chrono;

namespace {
std::mutex gClockMutex;
std::shared_ptr<Clock> gInstalled;
std::atomic<Clock*> gCurrent{nullptr};

std::shared_ptr<Clock> makeDefault() {
    const double speed = speedFromEnvironment("STB_CLOCK_SPEED");
    if (speed != 1.0) return std::make_shared<ScaledClock>(speed);
    return std::make_shared<SystemClock>();
}
}  // namespace

// Unset or empty means 1.0, and the word "full" counts only when the caller passes a full of 0 or
// more. Text such as "10x", "0", "-1" or "inf" ends the process with status 2.
double speedFromEnvironment(const char* name, double full) {
    const char* text = std::getenv(name);
    if (!text || !*text) return 1.0;
    if (full >= 0 && std::strcmp(text, "full") == 0) return full;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end != text && *end == '\0' && errno == 0 && std::isfinite(v) && v > 0) return v;
    std::fprintf(stderr, "%s=%s refused: give a number above 0 (1 is real time, 10 ten times faster)%s\n", name, text,
                 full >= 0 ? " or \"full\"" : "");
    std::_Exit(2);
}

Clock& boxClock() {
    Clock* c = gCurrent.load(std::memory_order_acquire);
    if (c) return *c;
    std::lock_guard<std::mutex> g(gClockMutex);
    // Checked under the lock, as another thread may have installed a clock since the load above.
    if (!gInstalled) gInstalled = makeDefault();
    gCurrent.store(gInstalled.get(), std::memory_order_release);
    return *gInstalled;
}

std::shared_ptr<Clock> setClock(std::shared_ptr<Clock> c) {
    std::lock_guard<std::mutex> g(gClockMutex);
    auto old = gInstalled;
    // Null brings back the default, for which STB_CLOCK_SPEED is read again.
    gInstalled = c ? std::move(c) : makeDefault();
    gCurrent.store(gInstalled.get(), std::memory_order_release);
    // The old clock stays alive for callers that still hold a reference to it.
    static std::vector<std::shared_ptr<Clock>> retired;
    if (old) retired.push_back(old);
    return old;
}

void Clock::sleepFor(Duration d) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    // The deadline is fixed once, because waitUntil may return early and the loop must then wait
    // only for the rest.
    const Duration deadline = monotonic() + d;
    while (monotonic() < deadline) waitUntil(lock, cv, deadline);
}

std::int64_t monotonicMs() { return duration_cast<milliseconds>(boxClock().monotonic()).count(); }

// --- SystemClock

Duration SystemClock::monotonic() const { return steady_clock::now().time_since_epoch(); }

WallTime SystemClock::wall() const {
    return system_clock::now() + duration_cast<system_clock::duration>(nanoseconds(wallOffsetNs_.load()));
}

void SystemClock::setWall(WallTime t) {
    // Only the offset from the host's clock is kept, so later changes of the host's time show in
    // wall() too.
    wallOffsetNs_.store(duration_cast<nanoseconds>(t - system_clock::now()).count());
}

std::cv_status SystemClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                      Duration deadline) {
    return cv.wait_until(lock, steady_clock::time_point(duration_cast<steady_clock::duration>(deadline)));
}

// --- ScaledClock

ScaledClock::ScaledClock(double speed, WallTime wallStart)
    : speed_(speed > 0 ? speed : 1.0), realStart_(steady_clock::now()),
      wallAtStartNs_(duration_cast<nanoseconds>(wallStart.time_since_epoch()).count()) {}

// At speed 10, two real seconds after construction this gives 21 s: 20 scaled ones plus a starting
// second, which wall() and setWall() take off again.
Duration ScaledClock::monotonic() const {
    auto real = duration_cast<nanoseconds>(steady_clock::now() - realStart_);
    return nanoseconds(std::int64_t(double(real.count()) * speed_)) + seconds(1);
}

WallTime ScaledClock::wall() const {
    return WallTime(duration_cast<system_clock::duration>(nanoseconds(wallAtStartNs_.load()) + monotonic() - seconds(1)));
}

void ScaledClock::setWall(WallTime t) {
    wallAtStartNs_.store(duration_cast<nanoseconds>(t.time_since_epoch() - (monotonic() - seconds(1))).count());
}

std::cv_status ScaledClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                      Duration deadline) {
    auto boxLeft = deadline - monotonic();
    if (boxLeft <= Duration::zero()) return std::cv_status::timeout;
    // Five box seconds at speed 10 are a real wait of half a second. Truncation may end it
    // slightly early; the check of monotonic() then reports no_timeout, and sleepFor() waits
    // again.
    auto realLeft = nanoseconds(std::int64_t(double(boxLeft.count()) / speed_));
    if (cv.wait_for(lock, realLeft) == std::cv_status::timeout && monotonic() >= deadline)
        return std::cv_status::timeout;
    return monotonic() >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
}

// --- ManualClock

ManualClock::ManualClock(WallTime wallStart)
    : wallNs_(duration_cast<nanoseconds>(wallStart.time_since_epoch()).count()) {
    monoNs_.store(duration_cast<nanoseconds>(seconds(1)).count());
}

Duration ManualClock::monotonic() const { return nanoseconds(monoNs_.load()); }

WallTime ManualClock::wall() const { return WallTime(duration_cast<system_clock::duration>(nanoseconds(wallNs_.load()))); }

void ManualClock::setWall(WallTime t) { wallNs_.store(duration_cast<nanoseconds>(t.time_since_epoch()).count()); }

// Moves both times by the same amount in two atomic steps, so a reader between them can see one
// moved and the other not. No waiter is notified; waitUntil() sees the new time after its current
// slice.
void ManualClock::advance(Duration d) {
    monoNs_.fetch_add(d.count());
    wallNs_.fetch_add(d.count());
}

std::cv_status ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                      Duration deadline) {
    // Time moves only when another thread advances it; look again every millisecond. A
    // notification that comes as the slice ends is reported as a time-out by wait_for, so
    // every slice returns (a spurious wake-up for the caller) instead of waiting on.
    if (monotonic() >= deadline) return std::cv_status::timeout;
    cv.wait_for(lock, milliseconds(1));
    return monotonic() >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
}

}  // namespace stb::clock
