#include "clock/box_zone.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "boxroot/boxroot.h"

namespace stb::clock {

namespace {

std::mutex mutex;
std::string ours;  // the TZ value this module set last

// TZ gets its place in the environment at the program's load, before any thread runs.
// setenv moves the environment's array when it adds a variable, and getenv reads that
// array without a lock: added later, under a running thread's getenv, that thread reads
// freed memory. Replacing the value of a variable that is there moves nothing. An empty
// TZ is UTC, as the box is without its zone file, and counts as unset below, here and in
// the programs this one starts.
struct TzPlaceAtLoad {
    TzPlaceAtLoad() {
        if (!std::getenv("TZ")) ::setenv("TZ", "", 1);
    }
} tzPlaceAtLoad;

// Points TZ at the root's zone file; with `again`, also when it does so already: the same
// file is then named another way (through "./"), so that TZ changes and it is read again.
void point(bool again) {
    std::lock_guard<std::mutex> g(mutex);
    const char* now = std::getenv("TZ");
    if (now && *now && ours != now) return;
    const std::string plain = ":" + boxroot::path(kLocalZoneFile);
    std::string other = plain;
    other.insert(other.rfind('/') + 1, "./");
    const bool pointed = ours == plain || ours == other;
    if (pointed && !again && now) return;
    ours = ours == plain ? other : plain;
    ::setenv("TZ", ours.c_str(), 1);
    ::tzset();
}

}  // namespace

void followBoxZone() { point(false); }
void reloadBoxZone() { point(true); }

}  // namespace stb::clock
