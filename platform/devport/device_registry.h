#pragma once
// The table of simulated devices, kept apart from the port so that the device libraries
// can register themselves without depending on the port (which links them).
#include <string>

#include "simdev/sim_device.h"

namespace stb::devport {

// The opener registered last for a matching box path, or an empty one.
simdev::Opener findDevice(const std::string& boxPath);

}  // namespace stb::devport
