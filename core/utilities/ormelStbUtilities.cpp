// Construction, time, memory readings and thread naming.
#include "ormelStbUtilities.h"

#include <sys/prctl.h>
#include <sys/sysinfo.h>

#include <chrono>
#include <climits>
#include <cstdio>

#include "clock/clock.h"

// Holds the first object constructed while no other was registered, or null.
std::atomic<COrmelStbUtilities*> COrmelStbUtilities::runTime_{nullptr};

COrmelStbUtilities::COrmelStbUtilities() {
    COrmelStbUtilities* none = nullptr;
    // Only a null pointer is replaced, so a second object alive at the same time leaves the first
    // registered.
    runTime_.compare_exchange_strong(none, this);
}

COrmelStbUtilities::~COrmelStbUtilities() {
    COrmelStbUtilities* self = this;
    // Clears the pointer only if it names this object. Another object still alive is not
    // registered in its place.
    runTime_.compare_exchange_strong(self, nullptr);
}

int COrmelStbUtilities::millisleep(int ms) {
    // The box clock's sleep waits out the whole time even when a signal wakes the thread.
    if (ms > 0) stb::clock::boxClock().sleepFor(std::chrono::milliseconds(ms));
    return 0;
}

// Milliseconds from a to b, negative if b is earlier.
int COrmelStbUtilities::calcTimeDiff(struct timeval a, struct timeval b) {
    long sec = long(b.tv_sec - a.tv_sec);
    long usec = long(b.tv_usec - a.tv_usec);
    // Borrows a second: from 10.9 s to 12.1 s gives 2 s and -800000 us, which becomes 1 s and
    // 200000 us, so 1200 ms.
    if (usec < 0) {
        --sec;
        usec += 1000000;
    }
    return int(sec * 1000 + usec / 1000);
}

int COrmelStbUtilities::calcTimeDiffFromCurrent(struct timeval t) {
    using namespace std::chrono;
    const auto now = duration_cast<microseconds>(stb::clock::boxClock().wall().time_since_epoch()).count();
    struct timeval n;
    n.tv_sec = time_t(now / 1000000);
    n.tv_usec = suseconds_t(now % 1000000);
    // Whole seconds, cut towards zero: 1999 ms gives 1, and a time 500 ms ahead gives 0.
    return calcTimeDiff(t, n) / 1000;
}

std::int64_t COrmelStbUtilities::currentTimeSeconds() {
    using namespace std::chrono;
    return std::int64_t(duration_cast<seconds>(stb::clock::boxClock().wall().time_since_epoch()).count());
}

int COrmelStbUtilities::GetSysinfoFreeMemInKB(std::int32_t& kb) {
    struct sysinfo info {};
    const int rc = ::sysinfo(&info);
    if (rc == 0) {
        // freeram counts units of mem_unit bytes; a unit of 0 is taken as 1. With 262144 units of
        // 4096 bytes the result is 1048576 KB.
        const unsigned long long unit = info.mem_unit ? info.mem_unit : 1;
        const unsigned long long freeKb = (static_cast<unsigned long long>(info.freeram) * unit) >> 10;
        // Capped rather than wrapped to a negative number; when sysinfo fails, kb keeps its old
        // value.
        kb = freeKb > INT32_MAX ? INT32_MAX : std::int32_t(freeKb);
    }
    return rc;
}

int COrmelStbUtilities::GetProcFreeMemInKB(std::int32_t& kb) {
    // The kernel's own view, not a file of the box's image: read without the box root.
    FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f) return -1;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        int value = 0;
        // Only a line starting with MemFree: converts a number; if none does, kb stays unchanged
        // and the result is still 0.
        if (std::sscanf(line, "MemFree: %d kB", &value) == 1) {
            kb = value;
            break;
        }
    }
    std::fclose(f);
    return 0;
}

int COrmelStbUtilities::threadRename(const std::string& name) {
    // Linux thread names hold 15 characters plus the terminator, so 14 fit: NetworkMonitorThread
    // becomes #NetworkMonito. The name goes to the calling thread.
    const std::string full = ("#" + name).substr(0, 14);
    return ::prctl(PR_SET_NAME, full.c_str(), 0, 0, 0);
}
