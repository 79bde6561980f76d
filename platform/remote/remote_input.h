#pragma once
// The box's remote control on a PC: the key source behind our DirectFB input driver
// (remote_driver.c). Keys come from
// - the FIFO $STB_ROOT/sim/remote/keys (made only under a box root), one command a line:
//   "OK" (press and release), "+OK" (press and hold), "-OK" (release), "ir:E60815" (the key
//   the infrared driver's table in force gives for that code, hexadecimal; "+ir:..." holds
//   it);
// - this process: press/release/click below (tests), vncKey (the VNC server's keyboard).
// A held key repeats at the driver's rate (kRepeatDelayMs, then every kRepeatPeriodMs)
// until it is released; pressing another key releases it first, as on a remote.
//
// Threads: the functions below may be called from any thread; they queue the key and
// wake the driver's thread, which delivers every event in order.
#include <directfb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace stb::remote {

constexpr int kRepeatDelayMs = 400;
constexpr int kRepeatPeriodMs = 100;

const char* fifoBoxPath();  // "/sim/remote/keys"

struct Action {
    DFBInputDeviceKeySymbol symbol;
    bool down;
};

void press(DFBInputDeviceKeySymbol symbol);
void release(DFBInputDeviceKeySymbol symbol);
void click(DFBInputDeviceKeySymbol symbol);
// A key of the VNC viewer (X keysym); keys without a meaning on the box are ignored. The
// viewer's own repeats (downs without ups) are left to the driver's repeat.
void vncKey(std::uint32_t keysym, bool down);

// One FIFO command as actions; false with the reason for an unknown key or code.
bool parseCommand(const std::string& command, std::vector<Action>* out, std::string* why);

}  // namespace stb::remote

// The driver module's side (C linkage: the module is C, as DirectFB's module interface is).
#include "remote/remote_c.h"
