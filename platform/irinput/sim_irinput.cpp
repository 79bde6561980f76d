/*
 * Simulates the remote-control driver's key table. An ioctl on the opened device validates a whole
 * table and saves it as device state, and the lookup functions read that state back on each call,
 * so no table is held in memory here. The fault switches are kept as state flags too, and are
 * consulted at open and at each load.
 */
#include "irinput/sim_irinput.h"

#include <cerrno>
#include <cstring>
#include <linux/input-event-codes.h>
#include <mutex>
#include <string>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "simdev/sim_state.h"

namespace stb::sim::irinput {

namespace {

constexpr const char* kDev = "input_protocol";
// 2048 bytes of 8-byte slots give 256.
constexpr unsigned kSlots = chip::kRcKeyTableBytes / sizeof(Slot);

// Key codes are checked only up to the end code; whatever follows it is ignored.
bool acceptable(const Slot* slots) {
    for (unsigned i = 0; i < kSlots; ++i) {
        if (slots[i].irCode == kEndCode) return true;
        if (slots[i].keyCode > KEY_MAX) return false;
    }
    return false;  // no end code: a lookup would run past the table
}

class ProtocolHandle : public simdev::SignalHandle {
public:
    int ioctl(unsigned long request, void* arg) override {
        if (request != chip::kRcSetKeyTable) {
            errno = ENOTTY;
            return -1;
        }
        if (!arg) {
            errno = EFAULT;
            return -1;
        }
        // Validating a private copy ensures that the bytes checked are the bytes stored.
        Slot copy[kSlots];
        std::memcpy(copy, arg, sizeof copy);
        if (simdev::stateFlag(kDev, "refuse_table") || !acceptable(copy)) {
            errno = EINVAL;
            return -1;
        }
        // Static, so all open handles share it and a table and its log line are written as one
        // step.
        static std::mutex m;
        std::lock_guard<std::mutex> g(m);
        simdev::writeState(kDev, "keytable", std::string(reinterpret_cast<const char*>(copy), sizeof copy));
        simdev::appendState(kDev, "loads", std::to_string(copy[0].irCode));
        return 0;
    }
};

}  // namespace

void registerDevice() {
    devport::addDevice("/dev/input/protocol", [](const std::string&, int) -> std::unique_ptr<simdev::Handle> {
        if (simdev::stateFlag(kDev, "absent")) {
            errno = ENOENT;
            return nullptr;
        }
        return std::make_unique<ProtocolHandle>();
    });
}

std::vector<Slot> table() {
    const std::string raw = simdev::readState(kDev, "keytable");
    // Missing or partial state counts as no table, so lookups then find nothing.
    if (raw.size() != chip::kRcKeyTableBytes) return {};
    std::vector<Slot> slots(kSlots);
    std::memcpy(slots.data(), raw.data(), raw.size());
    return slots;
}

int keyFor(std::uint32_t irCode) {
    for (const Slot& s : table()) {
        if (s.irCode == kEndCode) break;
        // With duplicate codes the first slot wins.
        if (s.irCode == irCode) return int(s.keyCode);
    }
    return kNoKey;
}

std::vector<int> producibleKeys() {
    std::vector<int> keys;
    for (const Slot& s : table()) {
        // Stops at the key code, not at the end code, so the closing slot should carry 511 too.
        if (s.keyCode == kNoKey) break;
        keys.push_back(int(s.keyCode));
    }
    return keys;
}

int loadCount() { return int(simdev::readStateLines(kDev, "loads").size()); }

void setAbsent(bool absent) { simdev::setStateFlag(kDev, "absent", absent); }
void setRefusesTables(bool refuses) { simdev::setStateFlag(kDev, "refuse_table", refuses); }

}  // namespace stb::sim::irinput
