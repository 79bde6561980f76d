#pragma once
// When the air began. The air is one broadcast that goes on whether a tuner listens or
// not: it began with the first lock under the box root, and a tuner that locks later
// plays its file from the start but as the pass the air has reached by then (its times
// moved on so, see air_loop.h), so that the clocks of all multiplexes agree with each
// other and with the box clock, and none goes back.
//
// May be called from any thread.
#include <cstdint>

#include "clock/clock.h"

namespace stb::sim::dvb {

// The pass of the air, counted from the file's own times, that a file of passNs (stream
// nanoseconds) starts at when it locks at box time `at`, played `speed` times real time
// (0: full speed, counted as real time): no pass of it is earlier than the air's time by
// then. The first lock under a box root begins the air (pass 0); so does a clock set
// back past its beginning (a test's new clock).
std::int64_t airPassAt(clock::Duration at, std::int64_t passNs, double speed);

}  // namespace stb::sim::dvb
