#pragma once
// For tests that need a tuned adapter: lays a capture on the air and tunes to it.
#include <cstdint>
#include <string>

namespace stb::sim::dvb {

// Copies the capture (host path) to the air file of hz, opens adapterN's frontend through
// the device port (non-blocking, read-write) and asks for hz with an 8 MHz channel.
// Returns the frontend's descriptor, or -1 when a step failed. The caller closes it.
int layCaptureAndTune(int adapter, std::uint32_t hz, const std::string& captureHostPath);

}  // namespace stb::sim::dvb
