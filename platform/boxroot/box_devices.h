#pragma once
// The devices stb-root lays in a fresh box root: the flash partitions the maintenance
// tools use (file-backed MTD stand-ins, large-page NAND) with a boot-loader environment,
// and the frame buffer /dev/fb0. What is already there is kept. Call with STB_ROOT set
// to the root; one thread.
#include <string>

namespace stb::boxroot {

// Returns false, with a message on standard error, when a device cannot be laid.
bool layDevices();

}  // namespace stb::boxroot
