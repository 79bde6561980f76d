#pragma once
// The box's remote-control keys: their names, the DirectFB key symbols they deliver, the
// Linux key codes the infrared driver produces for them, and the PC keyboard (and VNC
// viewer) map. One table for all of them (remote_keys.cpp).
//
// Threads: pure lookups, any thread.
#include <directfb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace stb::remote {

struct KeyInfo {
    const char* name;                 // "OK", "UP", "0", "VOLUME_UP", ...
    DFBInputDeviceKeySymbol symbol;   // what the GUI receives as QKeyEvent::key()
    int linuxKey;                     // KEY_* code of the infrared driver, 0 when none
};

// Every key of the box's remotes, in a stable order.
const std::vector<KeyInfo>& keys();
// By name, case-insensitively; also the DirectFB names ("CURSOR_UP", "DIKS_OK"). Null when unknown.
const KeyInfo* keyByName(const std::string& name);
const KeyInfo* keyBySymbol(DFBInputDeviceKeySymbol symbol);
const KeyInfo* keyByLinuxCode(int linuxKey);
// The name of a key symbol ("OK"), or its number in hexadecimal when it has none.
std::string nameOf(DFBInputDeviceKeySymbol symbol);

// The PC keyboard and VNC map: an X keysym (as a VNC viewer sends it) to the remote key
// it stands for, or DIKS_NULL for keys that mean nothing on the box. See README.
DFBInputDeviceKeySymbol keyForKeysym(std::uint32_t keysym);

}  // namespace stb::remote
