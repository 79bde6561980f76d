/*
 * Simulates a GPIO driver in which a pin is first selected by ioctl and then driven by writing a
 * digit. The selection belongs to the open handle, while levels and the log are state shared by
 * all handles. pinLevel() and writes() read that state back, so they work without a handle.
 */
#include "gpio/sim_gpio.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "clock/clock.h"
#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "simdev/sim_state.h"

namespace stb::sim::gpio {

namespace {

constexpr const char* kDev = "gpio";
constexpr int kPins = 64;

class GpioHandle : public simdev::SignalHandle {
public:
    int ioctl(unsigned long request, void* arg) override {
        if (request != chip::kGpioSelectPin) {
            errno = ENOTTY;
            return -1;
        }
        if (simdev::stateFlag(kDev, "fail_select")) {
            errno = EIO;
            return -1;
        }
        // The pin number travels in the pointer argument itself and is not dereferenced.
        const auto pin = static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(arg));
        if (pin < 0 || pin >= kPins) {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> g(mutex_);
        pin_ = int(pin);
        return 0;
    }

    ssize_t write(const void* buf, size_t n) override {
        int pin;
        {
            // Held just long enough to copy the selection; the files have a lock of their own
            // below.
            std::lock_guard<std::mutex> g(mutex_);
            pin = pin_;
        }
        // The first character alone counts, so "1\n" drives the pin high. An empty write becomes
        // '\0' and fails with EINVAL.
        const char c = n > 0 ? *static_cast<const char*>(buf) : '\0';
        if (pin < 0 || (c != '0' && c != '1')) {
            errno = EINVAL;
            return -1;
        }
        static std::mutex fileMutex;  // keeps the log in write order across descriptors
        std::lock_guard<std::mutex> g(fileMutex);
        simdev::writeState(kDev, "pin" + std::to_string(pin), std::string(1, c));
        simdev::appendState(kDev, "log",
                            std::to_string(clock::monotonicMs()) + " " + std::to_string(pin) + " " + c);
        return ssize_t(n);
    }

private:
    std::mutex mutex_;
    // Nothing selected yet: a write before a successful selection fails with EINVAL.
    int pin_ = -1;
};

}  // namespace

void registerDevice() {
    devport::addDevice("/dev/phStbGpio", [](const std::string&, int) -> std::unique_ptr<simdev::Handle> {
        if (simdev::stateFlag(kDev, "absent")) {
            errno = ENOENT;
            return nullptr;
        }
        return std::make_unique<GpioHandle>();
    });
}

int pinLevel(int pin) {
    const std::string v = simdev::readState(kDev, "pin" + std::to_string(pin));
    return v.empty() ? -1 : v[0] - '0';
}

std::vector<PinWrite> writes(int pin) {
    std::vector<PinWrite> out;
    for (const auto& line : simdev::readStateLines(kDev, "log")) {
        long long ms = 0;
        int p = 0, level = 0;
        // Lines that don't yield three numbers are skipped; a negative pin lets all pins through.
        if (std::sscanf(line.c_str(), "%lld %d %d", &ms, &p, &level) == 3 && (pin < 0 || p == pin))
            out.push_back(PinWrite{ms, p, level});
    }
    return out;
}

void setAbsent(bool absent) { simdev::setStateFlag(kDev, "absent", absent); }
void setSelectFails(bool fails) { simdev::setStateFlag(kDev, "fail_select", fails); }

}  // namespace stb::sim::gpio
