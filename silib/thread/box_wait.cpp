/*
 * Turns a wait measured on the box clock into short real-time waits, reading the clock again after
 * each one, so a change in its pace takes effect at the next slice.
 */
#include "box_wait.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "clock/clock.h"

namespace {

using stb::clock::Duration;

// Real milliseconds in which the box clock covers `left`.
int real_slice_ms(Duration left) {
    stb::clock::Clock& c = stb::clock::boxClock();
    double ms = std::chrono::duration<double, std::milli>(left).count();
    if (auto* scaled = dynamic_cast<stb::clock::ScaledClock*>(&c)) {
        ms /= scaled->speed();
    } else if (dynamic_cast<stb::clock::ManualClock*>(&c)) {
        ms = 1;  // time moves only when a test advances it: look again soon
    }
    // Rounds up and never gives 0, which would make the loop spin: 500 ms left at speed 8 is 62.5,
    // so 63 real ms.
    return std::clamp(int(ms + 0.999), 1, kMaxSliceMs);
}

}  // namespace

int box_wait(int box_ms, const std::function<int(int)>& wait_real, const std::function<bool()>& interrupted) {
    stb::clock::Clock& c = stb::clock::boxClock();
    const Duration deadline = c.monotonic() + std::chrono::milliseconds(box_ms);
    for (;;) {
        const Duration left = deadline - c.monotonic();
        // A zero or negative box_ms ends here without a single call of wait_real.
        if (left <= Duration::zero()) return 0;
        const int rc = wait_real(real_slice_ms(left));
        if (rc != 0) return rc;
        if (interrupted && interrupted()) return 0;
    }
}

bool box_sleep(int box_ms, const std::function<bool()>& interrupted) {
    box_wait(box_ms, [](int ms) { return ::poll(nullptr, 0, ms); }, interrupted);
    // box_wait gives 0 for both time-out and interruption, so the flag is asked again.
    return !(interrupted && interrupted());
}
