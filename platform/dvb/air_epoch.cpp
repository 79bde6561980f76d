/*
 * Keeps one process-wide beginning of the air, under a mutex, and turns the time since then into a
 * pass number.
 */
#include "dvb/air_epoch.h"

#include <cmath>
#include <mutex>
#include <string>

#include "boxroot/boxroot.h"

namespace stb::sim::dvb {

std::int64_t airPassAt(clock::Duration at, std::int64_t passNs, double speed) {
    static std::mutex mutex;
    static std::string root;
    static clock::Duration begun{-1};
    std::lock_guard<std::mutex> g(mutex);
    const std::string now = boxroot::root();
    if (now != root || begun.count() < 0 || at < begun) {
        root = now;
        begun = at;
        return 0;
    }
    const double stream = double((at - begun).count()) * (speed > 0 ? speed : 1.0);
    // Rounded up: 25 s into the air, a 10 s file starts at pass 3.
    return std::int64_t(std::ceil(stream / double(passNs > 0 ? passNs : 1)));
}

}  // namespace stb::sim::dvb
