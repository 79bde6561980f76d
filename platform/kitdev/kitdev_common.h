#pragma once
// Helpers the kit's simulated devices share: a state file of "name[index]=value" lines.
#include <map>
#include <string>

namespace stb::sim::kitdev {

std::string key(const std::string& name, unsigned index);
std::map<std::string, std::string> loadSettings(const char* device);
void storeSettings(const char* device, const std::map<std::string, std::string>& settings);
// A number from a state file, or dflt when it is missing or not a number.
long stateNumber(const char* device, const char* name, long dflt);

void registerUda3000();
void registerEncoders();
void registerVrend();
void registerDevMem();

}  // namespace stb::sim::kitdev
