#pragma once
// Helpers the kit's simulated devices share: a state file of "name[index]=value" lines.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "simdev/sim_device.h"

namespace stb::sim::kitdev {

std::string key(const std::string& name, unsigned index);
std::map<std::string, std::string> loadSettings(const char* device);
void storeSettings(const char* device, const std::map<std::string, std::string>& settings);
// A number from a state file, or dflt when it is missing or not a number.
long stateNumber(const char* device, const char* name, long dflt);

// An opener that honours the device's "absent" switch and makes a handle otherwise.
simdev::Opener openerOf(const std::string& device, std::function<std::unique_ptr<simdev::Handle>()> make);

void registerUda3000();
void registerEncoders();
void registerVrend();
void registerDevMem();

}  // namespace stb::sim::kitdev
