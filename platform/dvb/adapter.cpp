/*
 * Keeps the tuner side of a simulated DVB adapter: tuning swaps the player, status changes become
 * queued events, and switches kept as device state inject faults. A status change goes through
 * setStatusLocked(), which queues the event, writes the frontend state and wakes the waiting
 * threads. The functions ending in Locked need the adapter's mutex, while tune() and untune() take
 * tuneMutex and then that mutex themselves.
 */
#include "dvb/adapter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "boxroot/boxroot.h"
#include "clock/clock.h"
#include "dvb/player.h"
#include "simdev/sim_state.h"

namespace stb::sim::dvb {

namespace {
// The position is the SectionFault value, and also the bit in sectionFaults and the index into
// faultPid, so the order must match the enum.
const char* const kFaultSwitch[3] = {"bad_crc", "short_section", "overflow"};
}

dvb_frontend_parameters defaultFrontendParameters() {
    dvb_frontend_parameters p{};
    p.inversion = INVERSION_AUTO;
    // Bandwidth is the one setting here with a fixed value instead of an automatic one.
    p.u.ofdm.bandwidth = BANDWIDTH_8_MHZ;
    p.u.ofdm.code_rate_HP = FEC_AUTO;
    p.u.ofdm.code_rate_LP = FEC_AUTO;
    p.u.ofdm.constellation = QAM_AUTO;
    p.u.ofdm.transmission_mode = TRANSMISSION_MODE_AUTO;
    p.u.ofdm.guard_interval = GUARD_INTERVAL_AUTO;
    p.u.ofdm.hierarchy_information = HIERARCHY_AUTO;
    return p;
}

Adapter::Adapter(int n) : number(n), params(defaultFrontendParameters()) {}

// n is not checked; it must be from 0 to kAdapters - 1.
Adapter& adapterAt(int n) {
    // Never destroyed: player threads may still run while the process exits.
    static Adapter* adapters[kAdapters] = {new Adapter(0), new Adapter(1), new Adapter(2), new Adapter(3)};
    return *adapters[n];
}

int Adapter::tune(const dvb_frontend_parameters& p) {
    // Checked before anything is touched, so a refused frequency leaves the running player and the
    // tuned state as they were.
    if (p.frequency < kFrequencyMin || p.frequency > kFrequencyMax) {
        errno = EINVAL;
        return -1;
    }
    // Held across the gap in which the adapter's lock is released, so that no other tune() or
    // untune() can install or remove a player there.
    std::lock_guard<std::mutex> serial(tuneMutex);
    std::unique_ptr<Player> old;
    {
        AdapterLock g(*this);
        // Moved out under the lock but destroyed after it: the player's thread takes the same
        // mutex, so joining it with the mutex held could block forever.
        old = std::move(player);
        notifyAll();
    }
    old.reset();  // joins the old player outside the lock
    AdapterLock g(*this);
    params = p;
    tuned = true;
    ++tuneGeneration;
    ++counts.tunes;
    tunedAt = clock::boxClock().monotonic();
    lockedAt = clock::Duration{-1};
    playingFile.clear();
    signal = Signal{};
    events.clear();
    eventsLost = false;
    status = FE_TIMEDOUT;  // so that the event below always reports the change
    // Leaves exactly one event in the cleared queue, with status 0 and the new parameters, which
    // is why params is set earlier.
    setStatusLocked(0);
    player = std::make_unique<Player>(*this, p.frequency);
    writeCountersLocked();
    return 0;
}

void Adapter::untune() {
    std::lock_guard<std::mutex> serial(tuneMutex);
    std::unique_ptr<Player> old;
    {
        AdapterLock g(*this);
        old = std::move(player);
        notifyAll();
    }
    old.reset();
    AdapterLock g(*this);
    tuned = false;
    playingFile.clear();
    signal = Signal{};
    // Set directly and not through setStatusLocked(), so switching off queues no event for
    // readers.
    status = 0;
    writeFrontendLocked();
}

void Adapter::pushEventLocked(std::uint32_t newStatus) {
    dvb_frontend_event ev{};
    ev.status = fe_status_t(newStatus);
    ev.parameters = params;
    events.push_back(ev);
    // With kMaxEvents at 8, a ninth event pushes out the oldest, and eventsLost remembers the gap.
    if (events.size() > std::size_t(kMaxEvents)) {
        events.pop_front();
        eventsLost = true;
    }
    for (auto* r : feReaders) r->set();
}

void Adapter::setStatusLocked(std::uint32_t newStatus) {
    if (newStatus == status) return;
    status = newStatus;
    // Without a lock the signal values go back to zero, before readers are told of the change.
    if (!(status & FE_HAS_LOCK)) signal = Signal{};
    pushEventLocked(newStatus);
    writeFrontendLocked();
    notifyAll();
}

void Adapter::refreshSwitchesLocked(bool force) {
    // Real time, not the box clock, so the 10 ms limit does not depend on simulated time.
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastRefresh < std::chrono::milliseconds(10)) return;
    lastRefresh = now;
    const std::string root = boxroot::root();
    if (root != countedRoot) {
        countedRoot = root;
        counts = Counters{};
        passesNow = 0;
    }
    const std::string dev = device();
    absent = simdev::stateFlag(dev, "absent");
    noLock = simdev::stateFlag(dev, "no_lock");
    lockLost = simdev::stateFlag(dev, "lock_lost");
    unsigned bits = 0;
    for (int i = 0; i < 3; ++i) {
        if (!simdev::stateFlag(dev, kFaultSwitch[i])) continue;
        bits |= 1u << i;
        const std::string v = simdev::readState(dev, kFaultSwitch[i]);
        char* end = nullptr;
        const long pid = std::strtol(v.c_str(), &end, 0);
        // Base 0 accepts decimal and hex, so "256" and "0x100" both give PID 256. Text without a
        // leading number, or a value outside 0 to 0x1FFF, gives -1, which matches every PID.
        faultPid[i] = end != v.c_str() && pid >= 0 && pid < 0x2000 ? int(pid) : -1;
    }
    sectionFaults.store(bits);
}

bool Adapter::takeFaultLocked(SectionFault f, std::uint16_t pid) {
    const int i = int(f);
    if (!(sectionFaults.load(std::memory_order_relaxed) & (1u << i))) return false;
    // A fault meant for another PID stays pending: with faultPid 256, a section on PID 17 leaves
    // both the bit and the switch alone.
    if (faultPid[i] >= 0 && faultPid[i] != pid) return false;
    sectionFaults.fetch_and(~(1u << i));
    // The switch must go along with the bit, or the next refresh would read it and arm the same
    // fault again.
    simdev::setStateFlag(device(), kFaultSwitch[i], false);
    return true;
}

void Adapter::writeCountersLocked() {
    std::ostringstream o;
    const Counters& c = counts;
    // demux_open_now is the current number of open descriptors and not part of Counters, so it
    // survives the reset when the box root changes.
    o << "frontend_opens=" << c.frontendOpens << "\ndemux_opens=" << c.demuxOpens << "\ndvr_opens=" << c.dvrOpens
      << "\ndemux_open_now=" << demuxOpen << "\nsection_filters=" << c.sectionFilters << "\npes_filters=" << c.pesFilters
      << "\nstarts=" << c.starts << "\nstops=" << c.stops << "\ntunes=" << c.tunes << "\nlocks=" << c.locks
      << "\nlock_losses=" << c.lockLosses << "\nsections=" << c.sections << "\ncrc_drops=" << c.crcDrops
      << "\noverflows=" << c.overflows << "\npackets_played=" << c.packetsPlayed << "\npasses=" << c.passes << "\n";
    simdev::writeState(device(), "counters", o.str());
}

void Adapter::writeFrontendLocked() {
    char st[16];
    // At least two hex digits: status 0 is written as 0x00 and 31 as 0x1f.
    std::snprintf(st, sizeof st, "0x%02x", status);
    std::ostringstream o;
    o << "tuned=" << (tuned ? 1 : 0) << "\nfrequency=" << params.frequency << "\nstatus=" << st
      << "\nfile=" << playingFile << "\n";
    simdev::writeState(device(), "frontend", o.str());
}

}  // namespace stb::sim::dvb
