// The HDMI transmitter (vdenc0) and the analogue encoder (vdenc1).
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "kitdev/kitdev_common.h"
#include "kitdev/sim_kitdev.h"
#include "simdev/sim_state.h"

namespace stb::sim::kitdev {
namespace {

constexpr const char* kHdmi = "vdenc0";
constexpr const char* kDenc = "vdenc1";
constexpr long kDefaultSinkType = 2;  // an HDMI television is connected

// Events for the blocking request: in-process ones, and lines another process appended
// to sim/vdenc0/events (consumed as they are taken).
std::mutex gEventMutex;
// Oldest first, guarded by gEventMutex like gWaiters below.
std::deque<std::uint32_t> gEvents;
// Each waiting request polls an eventfd of its own (listed here while it waits), written
// when an in-process event is queued. Being a poll, the wait ends with EINTR when the
// waiting thread handles a signal, as a driver's interruptible wait does.
std::vector<int> gWaiters;

// Call with gEventMutex held, since the list changes as requests come and go. Every waiter wakes,
// but one takes the event; the others find nothing and poll again.
void wakeWaiters() {
    const std::uint64_t one = 1;
    for (int fd : gWaiters)
        if (::write(fd, &one, sizeof one) < 0) {
            // The counter is saturated: a wake-up is pending anyway.
        }
}

// Takes the oldest line off the file by writing the rest back, so it must run under gEventMutex or
// two waiters could take the same line. Base 0 lets "0x25" and "37" both mean 37; text that is no
// number counts as status 0.
bool takeFileEvent(std::uint32_t* status) {
    auto lines = simdev::readStateLines(kHdmi, "events");
    while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
    if (lines.empty()) return false;
    try {
        *status = std::uint32_t(std::stoul(lines.front(), nullptr, 0));
    } catch (...) {
        *status = 0;
    }
    lines.erase(lines.begin());
    std::string rest;
    for (const auto& l : lines) rest += l + "\n";
    simdev::writeState(kHdmi, "events", rest);
    return true;
}

class HdmiHandle : public simdev::SignalHandle {
public:
    int ioctl(unsigned long request, void* arg) override {
        auto* word = static_cast<std::uint32_t*>(arg);
        switch (request) {
        case chip::kHdmiGetSinkType:
            if (!word) return fault();
            *word = std::uint32_t(stateNumber(kHdmi, "sink_type", kDefaultSinkType));
            return 0;
        case chip::kHdmiDisableOutput:
        case chip::kHdmiEnableOutput: {
            const bool on = request == chip::kHdmiEnableOutput;
            // Keeps the output state and its log line in step when several threads switch the
            // output.
            std::lock_guard<std::mutex> g(gEventMutex);
            simdev::writeState(kHdmi, "output", on ? "enabled\n" : "disabled\n");
            simdev::appendState(kHdmi, "log", on ? "enable" : "disable");
            return 0;
        }
        case chip::kHdmiWaitEvent: {
            if (!word) return fault();
            // A descriptor per request, so that one waiter draining its counter cannot swallow
            // another's wake-up. Non-blocking, so the read below cannot hang.
            const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (wake < 0) return -1;
            std::unique_lock<std::mutex> g(gEventMutex);
            // Listed before the queue is checked and under the same lock: an event raised between
            // the unlock and the poll then already finds this descriptor, and the poll returns at
            // once.
            gWaiters.push_back(wake);
            int result = 0;
            for (;;) {
                if (!gEvents.empty()) {
                    *word = gEvents.front();
                    gEvents.pop_front();
                    break;
                }
                if (takeFileEvent(word)) break;
                // Another process's events arrive through the file: look again now and then.
                g.unlock();
                pollfd p{wake, POLLIN, 0};
                const int rc = ::poll(&p, 1, 50);
                // Saved here because the read and the lock that follow may change errno.
                const int err = errno;
                if (rc > 0) {
                    std::uint64_t drained = 0;
                    if (::read(wake, &drained, sizeof drained) < 0) drained = 0;
                }
                g.lock();
                // Judged after the lock is taken again, as the clean-up below edits gWaiters. An
                // event queued meanwhile stays in the queue for the next request.
                if (rc < 0 && err == EINTR) {
                    result = -1;
                    break;
                }
            }
            // Removed before the descriptor is closed; otherwise wakeWaiters could write to a
            // number that has since been given to another file.
            gWaiters.erase(std::find(gWaiters.begin(), gWaiters.end(), wake));
            g.unlock();
            ::close(wake);
            // Set last, since close may overwrite errno.
            if (result < 0) errno = EINTR;
            return result;
        }
        default:
            errno = ENOTTY;
            return -1;
        }
    }

private:
    static int fault() {
        errno = EFAULT;
        return -1;
    }
};

class DencHandle : public simdev::SignalHandle {
public:
    int ioctl(unsigned long request, void* arg) override {
        // Mute and slave mode carry their value in the argument itself, while the DAC requests
        // below use it as a pointer.
        const auto value = static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(arg));
        // Static, so it is shared by all open handles: their state writes and log lines do not
        // interleave.
        static std::mutex m;
        std::lock_guard<std::mutex> g(m);
        switch (request) {
        case chip::kVdencMute:
            if (value != 0 && value != 1) return invalid();
            simdev::writeState(kDenc, "mute", value ? "1\n" : "0\n");
            simdev::appendState(kDenc, "log", value ? "mute" : "unmute");
            return 0;
        case chip::kVdencSetSlave:
            if (value < 0 || value > 2) return invalid();
            simdev::writeState(kDenc, "slave", std::to_string(value) + "\n");
            simdev::appendState(kDenc, "log", "slave " + std::to_string(value));
            return 0;
        case chip::kVdencGetDac: {
            auto* dac = static_cast<chip::VdencDac*>(arg);
            if (!dac) return fault();
            *dac = readDac();
            return 0;
        }
        case chip::kVdencSetDac: {
            auto* dac = static_cast<chip::VdencDac*>(arg);
            if (!dac) return fault();
            std::string text;
            // Levels 13, 13, 13 and 10 become "13 13 13 10\n"; the log line drops the newline.
            for (int i = 0; i < 4; ++i) text += std::to_string(dac->level[i]) + (i < 3 ? " " : "\n");
            simdev::writeState(kDenc, "dac", text);
            simdev::appendState(kDenc, "log", "dac " + text.substr(0, text.size() - 1));
            return 0;
        }
        default:
            errno = ENOTTY;
            return -1;
        }
    }

private:
    static chip::VdencDac readDac() {
        chip::VdencDac dac{{10, 10, 10, 10}};  // the encoder's levels after reset
        const std::string text = simdev::readState(kDenc, "dac");
        unsigned v[4];
        // Taken over only when all four numbers parse. A missing or short record leaves the reset
        // levels, never a mix of both.
        if (std::sscanf(text.c_str(), "%u %u %u %u", &v[0], &v[1], &v[2], &v[3]) == 4)
            for (int i = 0; i < 4; ++i) dac.level[i] = static_cast<unsigned char>(v[i]);
        return dac;
    }
    static int invalid() {
        errno = EINVAL;
        return -1;
    }
    static int fault() {
        errno = EFAULT;
        return -1;
    }
};

}  // namespace

void registerEncoders() {
    devport::addDevice("/dev/vdenc/renderer0/vdenc0", openerOf(kHdmi, [] { return std::make_unique<HdmiHandle>(); }));
    devport::addDevice("/dev/vdenc/renderer0/vdenc1", openerOf(kDenc, [] { return std::make_unique<DencHandle>(); }));
}

void raiseHdmiEvent(std::uint32_t status) {
    {
        std::lock_guard<std::mutex> g(gEventMutex);
        gEvents.push_back(status);
        wakeWaiters();
    }
}

void setHdmiSink(std::uint32_t type) {
    // Stored before the event is raised, so a waiter woken by it already reads the new sink type.
    simdev::writeState(kHdmi, "sink_type", std::to_string(type) + "\n");
    // Any plugged type gives 0x01 | 0x04 | 0x20 = 0x25, so DVI and HDMI look the same in the event
    // and have to be told apart by the sink type request.
    raiseHdmiEvent(type ? (0x1u | (0x1u << 2) | (0x2u << 4)) : 0u);
}

std::uint32_t hdmiSinkType() { return std::uint32_t(stateNumber(kHdmi, "sink_type", kDefaultSinkType)); }
// Counts as enabled until a disable has been stored, since a missing file does not equal
// "disabled\n".
bool hdmiOutputEnabled() { return simdev::readState(kHdmi, "output") != "disabled\n"; }
bool analogueMuted() { return stateNumber(kDenc, "mute", 0) == 1; }
// The encoder accepts slave modes 0 to 2, so -1 cannot be mistaken for a stored one.
int analogueSlave() { return int(stateNumber(kDenc, "slave", -1)); }

}  // namespace stb::sim::kitdev
