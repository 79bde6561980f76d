#pragma once
// Simulated GPIO driver "/dev/phStbGpio".
//
// ioctl(kGpioSelectPin, pin) selects a pin (0..63) for this descriptor; writing "1" or
// "0" then drives it. State under $STB_ROOT/sim/gpio/: "pin<N>" holds the level, "log"
// one line per write ("<box ms> <pin> <level>"). Fault switches: "absent" (open fails
// with ENOENT), "fail_select" (pin selection fails with EIO).
#include <cstdint>
#include <vector>

namespace stb::sim::gpio {

void registerDevice();

struct PinWrite {
    std::int64_t ms;  // monotonic box time of the write
    int pin;
    int level;
};

// Level of a pin, or -1 when it was never driven.
int pinLevel(int pin);
// Every write so far, oldest first; with pin >= 0 only that pin's.
std::vector<PinWrite> writes(int pin = -1);
void setAbsent(bool absent);
void setSelectFails(bool fails);

}  // namespace stb::sim::gpio
