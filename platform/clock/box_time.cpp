/*
 * Moves the box clock's wall time on request and keeps a text log of the requests under the box
 * root. setBoxTime() checks the value, sets the clock and then appends a line, which
 * recordedBoxTimes() parses back. The log's path is resolved at each call, so a changed STB_ROOT
 * leads to another log.
 */
#include "clock/box_time.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "boxroot/boxroot.h"
#include "clock/clock.h"

namespace stb::clock {

using namespace std::chrono;

std::string boxTimeLogPath() { return boxroot::path("/sim/clock/settime.log"); }

int setBoxTime(const timeval* tv) {
    if (!tv || tv->tv_usec < 0 || tv->tv_usec >= 1000000) {
        errno = EINVAL;
        return -1;
    }
    boxClock().setWall(WallTime(duration_cast<system_clock::duration>(seconds(tv->tv_sec) + microseconds(tv->tv_usec))));
    static std::mutex logMutex;
    std::lock_guard<std::mutex> g(logMutex);
    const std::string dir = boxroot::path("/sim/clock");
    ::mkdir(boxroot::path("/sim").c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    int fd = ::open(boxTimeLogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // The clock has moved already, so a log that cannot be opened does not turn the call into a
    // failure.
    if (fd >= 0) {
        char line[64];
        // 5 s and 42 us become "5.000042"; %ld reads the padded part back as decimal 42.
        int n = std::snprintf(line, sizeof line, "%lld.%06ld\n", (long long)tv->tv_sec, (long)tv->tv_usec);
        if (::write(fd, line, size_t(n)) != n) { /* the record is for observers only */
        }
        ::close(fd);
    }
    return 0;
}

timeval boxTime() {
    auto us = duration_cast<microseconds>(boxClock().wall().time_since_epoch()).count();
    timeval tv{};
    tv.tv_sec = time_t(us / 1000000);
    tv.tv_usec = suseconds_t(us % 1000000);
    return tv;
}

std::vector<timeval> recordedBoxTimes() {
    std::vector<timeval> out;
    FILE* f = std::fopen(boxTimeLogPath().c_str(), "r");
    if (!f) return out;
    long long s = 0;
    long us = 0;
    while (std::fscanf(f, "%lld.%ld", &s, &us) == 2) out.push_back(timeval{time_t(s), suseconds_t(us)});
    std::fclose(f);
    return out;
}

}  // namespace stb::clock
