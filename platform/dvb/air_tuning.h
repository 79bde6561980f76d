#pragma once
// For tests that need a tuned adapter: lays a capture on the air and tunes to it.
#include <cstdint>
#include <string>

namespace stb::sim::dvb {

// Copies the capture (host path) to the air file of hz, opens adapterN's frontend through
// the device port (non-blocking, read-write) and asks for hz with an 8 MHz channel.
// Returns the frontend's descriptor, or -1 when a step failed. The caller closes it.
int layCaptureAndTune(int adapter, std::uint32_t hz, const std::string& captureHostPath);
// Opens adapterN's frontend the same way and asks for the centre of E-channel eChannel
// (7 MHz below E13, else 8 MHz; every other parameter automatic), on the air as it lies.
// Returns the frontend's descriptor, or -1. The caller closes it.
int tuneEChannel(int adapter, int eChannel);

}  // namespace stb::sim::dvb
