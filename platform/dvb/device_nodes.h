#pragma once
// Registers the simulated adapters' device nodes with the device port.
namespace stb::sim::dvb {
void registerDeviceNodes();
// The resolver installed by setPhysicalMemory(); null when none or not found.
const unsigned char* physicalMemory(unsigned int physAddr, unsigned int len);
}  // namespace stb::sim::dvb
