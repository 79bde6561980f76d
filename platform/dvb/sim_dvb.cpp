// The query and fault API of the simulated adapters, and process-wide settings.
#include "dvb/sim_dvb.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "boxroot/boxroot.h"
#include "clock/clock.h"
#include "dvb/adapter.h"
#include "dvb/decoder_sink.h"
#include "dvb/device_nodes.h"
#include "dvb/player.h"
#include "simdev/sim_state.h"

namespace stb::sim::dvb {

namespace {
using namespace std::chrono;

// The static is set up on first use, so the environment is read once and setSpeed() overrides it
// from then on.
std::atomic<double>& speedSetting() {
    // 0 plays as fast as the readers take it.
    static std::atomic<double> s{clock::speedFromEnvironment("STB_AIR_SPEED", 0.0)};
    return s;
}
std::atomic<bool> gLooping{true};

std::mutex gSinkMutex;
std::shared_ptr<DecoderSink> gSink;
std::mutex gMemoryMutex;
PhysicalMemory gMemory;

bool valid(int adapter) { return adapter >= 0 && adapter < kAdapters; }

void setSwitch(int adapter, const char* name, bool on) {
    if (!valid(adapter)) return;
    Adapter& a = adapterAt(adapter);
    simdev::setStateFlag(a.device(), name, on);
    AdapterLock g(a);
    a.refreshSwitchesLocked(true);
    // Drops a held lock at once instead of at the player's next check. The loss is counted in the
    // player's loop, not here.
    if ((a.noLock || a.lockLost) && (a.status & FE_HAS_LOCK)) a.setStatusLocked(0);
    a.notifyAll();
}

// Tests pred under the adapter lock and before the deadline, so a condition that already holds
// succeeds even with a zero timeout. The deadline runs on the steady clock, not on box time.
template <class Pred>
bool waitOn(int adapter, milliseconds timeout, Pred pred) {
    if (!valid(adapter)) return false;
    Adapter& a = adapterAt(adapter);
    AdapterLock held(a);
        auto& lock = held.get();
    const auto deadline = steady_clock::now() + timeout;
    while (!pred(a)) {
        if (steady_clock::now() >= deadline) return false;
        a.waitCountedLocked(lock, Adapter::Wake::State, milliseconds(5));
    }
    return true;
}
}  // namespace

void registerDevice() { registerDeviceNodes(); }

std::string airFile(std::uint32_t frequencyHz) {
    return boxroot::path("/sim/air/" + std::to_string(frequencyHz) + ".ts");
}

Counters counters(int adapter) {
    if (!valid(adapter)) return {};
    Adapter& a = adapterAt(adapter);
    AdapterLock g(a);
    a.refreshSwitchesLocked(true);  // the counters of this box root
    // The two live figures are kept outside counts, so they are filled into the copy under the
    // same lock.
    Counters c = a.counts;
    c.demuxOpenNow = (long long)a.demuxOpen;
    c.feedsBlockedNow = a.feedsBlocked;
    return c;
}

FrontendState frontend(int adapter) {
    if (!valid(adapter)) return {};
    Adapter& a = adapterAt(adapter);
    AdapterLock g(a);
    return FrontendState{a.tuned, a.params.frequency, a.status, a.playingFile, a.tunedAt, a.lockedAt};
}

void setAbsent(int adapter, bool on) { setSwitch(adapter, "absent", on); }
void setNoLock(int adapter, bool on) { setSwitch(adapter, "no_lock", on); }
void setLockLost(int adapter, bool on) { setSwitch(adapter, "lock_lost", on); }

// The fault value indexes names directly, so the list must keep the order of SectionFault. PID 0
// is written as a PID; only a negative pid leaves it out.
void injectSectionFault(int adapter, SectionFault fault, int pid) {
    static const char* const names[] = {"bad_crc", "short_section", "overflow"};
    if (!valid(adapter)) return;
    Adapter& a = adapterAt(adapter);
    simdev::writeState(a.device(), names[int(fault)], pid >= 0 ? std::to_string(pid) : std::string());
    AdapterLock g(a);
    a.refreshSwitchesLocked(true);
}

// Zero is kept as full speed, while a negative value becomes 1.0. The wake lets a sleeping player
// pick up the new speed and move its start time to hold its position: 10 s into the stream, a
// change to 2.0 puts the start 5 s back.
void setSpeed(double s) {
    speedSetting().store(s >= 0 ? s : 1.0);
    for (int i = 0; i < kAdapters; ++i) adapterAt(i).notifyAll();
}
double speed() { return speedSetting().load(); }
// The player tests this only when a pass ends, so switching it off lets the current pass play out.
// Switching it on again does not restart a player that has already finished.
void setLooping(bool on) {
    gLooping = on;
    for (int i = 0; i < kAdapters; ++i) adapterAt(i).notifyAll();
}
bool loopingOn() { return gLooping.load(); }

// passes is compared with the running total, not with the passes since this call. The total is
// atomic, so the test needs no adapter lock.
bool waitForPasses(int adapter, long long passes, milliseconds timeout) {
    if (!valid(adapter)) return false;
    Adapter& a = adapterAt(adapter);
    return a.waitUnlocked([&] { return a.passesNow.load() >= passes; }, steady_clock::now() + timeout);
}

// With want set, all the bits must be on; without it, all must be off. For bits 0x3, a status of
// 0x1 satisfies neither.
bool waitForStatus(int adapter, std::uint32_t bits, bool want, milliseconds timeout) {
    return waitOn(adapter, timeout,
                  [&](Adapter& a) { return want ? (a.status & bits) == bits : (a.status & bits) == 0; });
}

Descrambler descrambler(int adapter) {
    if (!valid(adapter)) return {};
    Adapter& a = adapterAt(adapter);
    AdapterLock g(a);
    return a.descrambler;
}

void setPhysicalMemory(PhysicalMemory resolver) {
    std::lock_guard<std::mutex> g(gMemoryMutex);
    gMemory = std::move(resolver);
}

// The resolver is copied and then called outside the mutex, so it may itself call
// setPhysicalMemory() without deadlock.
const unsigned char* physicalMemory(unsigned int physAddr, unsigned int len) {
    PhysicalMemory m;
    {
        std::lock_guard<std::mutex> g(gMemoryMutex);
        m = gMemory;
    }
    return m ? m(physAddr, len) : nullptr;
}

void setDecoderSink(std::shared_ptr<DecoderSink> sink) {
    std::lock_guard<std::mutex> g(gSinkMutex);
    gSink = std::move(sink);
}

// The returned copy shares ownership, so a sink replaced meanwhile stays alive until its caller
// lets go.
std::shared_ptr<DecoderSink> decoderSink() {
    std::lock_guard<std::mutex> g(gSinkMutex);
    return gSink;
}

void decoderSpaceAvailable() { adapterAt(kDecoderAdapter).notifyAll(); }

}  // namespace stb::sim::dvb
