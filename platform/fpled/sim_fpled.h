#pragma once
// Simulated front-panel display "/dev/fp_led": each write is the text it shows.
// State under $STB_ROOT/sim/fp_led/: "text" (what it shows now), "history" (one line per
// write). Fault switch: "absent" (open fails with ENOENT).
#include <string>
#include <vector>

namespace stb::sim::fpled {

void registerDevice();
std::string text();
std::vector<std::string> history();
void setAbsent(bool absent);

}  // namespace stb::sim::fpled
