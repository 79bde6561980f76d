#pragma once
namespace stb::devport {
// Registers every simulated device of the stand-in platform. Called once, on first use.
void registerDefaultDevices();
}  // namespace stb::devport
