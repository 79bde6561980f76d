// The SCART switch: settings per request and index, kept in one state file.
#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "kitdev/kitdev_common.h"
#include "kitdev/sim_kitdev.h"
#include "simdev/sim_state.h"

namespace stb::sim::kitdev {
namespace {

constexpr const char* kDev = "uda3000";
constexpr unsigned kIndexes = 2;  // the TV and the VCR SCART

// Held across load, change and store, since one request rewrites the settings of all the others
// too.
std::mutex gMutex;

// Names the setting a request stores. Reading a register stores nothing and also gives nullptr, so
// ioctl has to let that request through by itself.
const char* settingOf(unsigned long request) {
    switch (request) {
    case chip::kUdaWriteRegister: return "register";
    case chip::kUdaSetControl: return "control";
    case chip::kUdaSetSlowBlanking: return "slow_blanking";
    case chip::kUdaSetAspect: return "aspect";
    case chip::kUdaSetFastBlanking: return "fast_blanking";
    case chip::kUdaSetVideoSource: return "video_source";
    default: return nullptr;
    }
}

class UdaHandle : public simdev::SignalHandle {
public:
    int ioctl(unsigned long request, void* arg) override {
        // The request is judged before the record: an unknown one gives ENOTTY even with a null
        // pointer, and the index is read only once the pointer is known to be set.
        const char* setting = settingOf(request);
        if (!setting && request != chip::kUdaReadRegister) {
            errno = ENOTTY;
            return -1;
        }
        auto* rec = static_cast<chip::UdaRecord*>(arg);
        if (!rec) {
            errno = EFAULT;
            return -1;
        }
        if (rec->index >= kIndexes) {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> g(gMutex);
        auto state = loadSettings(kDev);
        if (request == chip::kUdaReadRegister) {
            // Reads the key that kUdaWriteRegister stores, so "register[1]=110" answers 110 for
            // index 1.
            auto it = state.find(key("register", rec->index));
            rec->value = it == state.end() ? 0u : unsigned(std::stoul(it->second));
            return 0;
        }
        // A control request with {0, 6} becomes "control[0]=6" and replaces the earlier value for
        // that index.
        state[key(setting, rec->index)] = std::to_string(rec->value);
        storeSettings(kDev, state);
        simdev::appendState(kDev, "log", key(setting, rec->index) + "=" + std::to_string(rec->value));
        return 0;
    }
};

}  // namespace

void registerUda3000() {
    devport::addDevice("/dev/uda3000", openerOf(kDev, [] { return std::make_unique<UdaHandle>(); }));
}

std::string scartSetting(const std::string& name, unsigned index) {
    // Takes the lock itself, so it must not be called with gMutex held.
    std::lock_guard<std::mutex> g(gMutex);
    const auto state = loadSettings(kDev);
    auto it = state.find(key(name, index));
    return it == state.end() ? "" : it->second;
}

}  // namespace stb::sim::kitdev
