#pragma once
// Setting the box's time. On the box this is settimeofday; here it moves the process
// clock's wall time and records the request under $STB_ROOT/sim/clock/settime.log
// (one line per request: seconds and microseconds since 1970), so tests and people can
// see what the box would have set. The host clock is never set.

#include <sys/time.h>

#include <string>
#include <vector>

namespace stb::clock {

// Same contract as settimeofday(tv, nullptr): 0, or -1 with errno EINVAL for a bad value.
int setBoxTime(const timeval* tv);
// The box's wall time as a timeval (gettimeofday).
timeval boxTime();
// The requests recorded under the current box root, oldest first.
std::vector<timeval> recordedBoxTimes();
// Host path of the record file.
std::string boxTimeLogPath();

}  // namespace stb::clock
