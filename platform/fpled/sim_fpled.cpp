/*
 * Plays a front-panel text display by turning each write into two state entries, the current text
 * and a line of history, which the functions at the end read back.
 */
#include "fpled/sim_fpled.h"

#include <cerrno>
#include <mutex>

#include "devport/devport.h"
#include "simdev/sim_state.h"

namespace stb::sim::fpled {

namespace {
constexpr const char* kDev = "fp_led";

class FpLedHandle : public simdev::SignalHandle {
public:
    ssize_t write(const void* buf, size_t n) override {
        std::string shown(static_cast<const char*>(buf), n);
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\0')) shown.pop_back();
        // Static, so shared by all open handles: text and history are updated as a pair and can't
        // disagree about the last write.
        static std::mutex fileMutex;
        std::lock_guard<std::mutex> g(fileMutex);
        simdev::writeState(kDev, "text", shown);
        simdev::appendState(kDev, "history", shown);
        // Reports the full length, trailing newlines and zero bytes included, so the writer sees
        // no short write.
        return ssize_t(n);
    }
};
}  // namespace

void registerDevice() {
    devport::addDevice("/dev/fp_led", [](const std::string&, int) -> std::unique_ptr<simdev::Handle> {
        if (simdev::stateFlag(kDev, "absent")) {
            errno = ENOENT;
            return nullptr;
        }
        return std::make_unique<FpLedHandle>();
    });
}

std::string text() { return simdev::readState(kDev, "text"); }
std::vector<std::string> history() { return simdev::readStateLines(kDev, "history"); }
void setAbsent(bool absent) { simdev::setStateFlag(kDev, "absent", absent); }

}  // namespace stb::sim::fpled
