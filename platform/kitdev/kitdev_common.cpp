/*
 * Stores device settings as text and builds the openers that the simulated devices register.
 * loadSettings and storeSettings work on the whole "state" file, so a caller that changes one
 * setting must load, change and store under its own lock. registerDevices adds the devices to the
 * device port.
 */
#include "kitdev/kitdev_common.h"

#include <cerrno>

#include "kitdev/sim_kitdev.h"
#include "simdev/sim_state.h"

namespace stb::sim::kitdev {

std::string key(const std::string& name, unsigned index) { return name + "[" + std::to_string(index) + "]"; }

std::map<std::string, std::string> loadSettings(const char* device) {
    std::map<std::string, std::string> kv;
    for (const auto& line : simdev::readStateLines(device, "state")) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

void storeSettings(const char* device, const std::map<std::string, std::string>& settings) {
    std::string text;
    for (const auto& [k, v] : settings) text += k + "=" + v + "\n";
    simdev::writeState(device, "state", text);
}

long stateNumber(const char* device, const char* name, long dflt) {
    const std::string v = simdev::readState(device, name);
    try {
        // stol stops at the newline that ends a stored value, so "2\n" gives 2.
        return v.empty() ? dflt : std::stol(v);
    } catch (...) {
        return dflt;
    }
}

simdev::Opener openerOf(const std::string& device, std::function<std::unique_ptr<simdev::Handle>()> make) {
    return [device, make](const std::string&, int) -> std::unique_ptr<simdev::Handle> {
        // Looked up at each open, so the switch can be flipped while the program runs; handles
        // already open keep working.
        if (simdev::stateFlag(device, "absent")) {
            errno = ENOENT;
            return nullptr;
        }
        return make();
    };
}

void registerDevices() {
    registerUda3000();
    registerEncoders();
    registerVrend();
    registerDevMem();
}

}  // namespace stb::sim::kitdev
