// The PLL trim recorded, never applied: a PC has no output clock to move.
#include "kit/tmhwClockFractPll.h"

#include <mutex>
#include <string>

#include "simdev/sim_state.h"

extern "C" int32_t tmhwClockFractPllOffset(uint32_t pll, int32_t offset) {
    static std::mutex m;
    std::lock_guard<std::mutex> g(m);
    stb::simdev::appendState("clock_pll", "log", "pll=" + std::to_string(pll) + " offset=" + std::to_string(offset));
    stb::simdev::writeState("clock_pll", "pll" + std::to_string(pll), std::to_string(offset) + "\n");
    return 0;
}
