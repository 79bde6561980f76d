#pragma once
// One simulated DVB adapter: its frontend, demux filters, DVR and player, behind one
// lock. Internal to platform/dvb; the device nodes (device_nodes.cpp) and the query API
// (sim_dvb.cpp) work on it.
//
// Threads: ioctl/read/write callers, the adapter's player thread and the timer thread
// (filter time-outs) all take `mutex`; the player waits on `cv`, other threads through
// waitCountedLocked. A section filter's output has a lock of its own (`Filter::out`), so
// that its reader takes sections without waiting for the player's batch. The decoder sink
// is called with the lock released.
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dvb/byte_ring.h"
#include "dvb/sim_dvb.h"
#include "simdev/sim_device.h"
#include "ts/section_assembler.h"

namespace stb::sim::dvb {

class Player;

enum class FilterState { None, Set, Go, Done, TimedOut };
enum class FilterKind { None, Section, Pes };
enum Input { kFromFrontend = 0, kFromDvr = 1 };

constexpr std::size_t kDefaultFilterBuffer = 8192;
constexpr std::size_t kDefaultDvrBuffer = 10 * 188 * 1024;
constexpr std::size_t kMaxDemuxOpen = 64;
constexpr int kMaxEvents = 8;
constexpr int kRouteSlots = 8193;  // PIDs 0..8191 and the whole stream (8192)

// The state of one open demux descriptor.
struct Filter {
    FilterKind kind = FilterKind::None;
    FilterState state = FilterState::None;
    std::uint64_t generation = 0;  // counts starts, for time-outs
    int error = 0;                 // EOVERFLOW or ETIMEDOUT, reported by the next read
    std::size_t bufferSize = kDefaultFilterBuffer;
    simdev::ReadySignal* ready = nullptr;  // the handle's

    // Section filter.
    std::uint16_t pid = 0;
    std::array<std::uint8_t, 18> value{}, maskAndMode{}, maskAndNotMode{};
    bool doNeq = false, checkCrc = false, oneShot = false;
    std::uint32_t timeoutMs = 0;
    bool sawSection = false;
    ts::SectionAssembler assembler;
    // The output of a section filter: `sections`, `frontOffset`, `sectionBytes`, `error`
    // and the calls on `ready` hold `out` (taken after the adapter's lock, never before).
    // `kind` changes under both locks. A PES filter's output is under the adapter's lock.
    std::mutex out;
    std::deque<std::vector<std::uint8_t>> sections;
    std::atomic<std::size_t> sectionBytes{0};  // read by the player's room check without `out`
    std::size_t frontOffset = 0;

    // PES filter.
    int input = DMX_IN_FRONTEND, output = DMX_OUT_DECODER, pesType = DMX_PES_OTHER;
    std::vector<std::uint16_t> pids;
    ByteRing ring;

    bool attached = false;
};

struct Signal {
    std::uint16_t strength = 0, snr = 0;
    std::uint32_t ber = 0, ucb = 0;
};

struct DecoderPacket {
    std::uint16_t pid;
    int pesType;
    const std::uint8_t* packet;
};

class Adapter {
public:
    explicit Adapter(int n);
    const int number;

    std::mutex mutex;
    std::condition_variable cv;  // data arrived, room freed, state changed: the player's
    std::mutex tuneMutex;        // serialises tune() and untune(); taken before `mutex`
    std::atomic<int> waiting{0};  // threads queuing for `mutex`; the player lets them in

    // What a thread outside the player waits for: any change, or data (and room) too.
    enum class Wake { State = 0, Data = 1 };
    // Wakes the player and every thread in waitCountedLocked.
    void notifyAll() {
        cv.notify_all();
        for (auto& w : wake_) w.notify();
    }
    // Data arrived or a copy ended: wakes the threads waiting for Wake::Data, if any
    // (`mutex` held). The player tells of each batch so; a thread waiting for a tuner's
    // status or a count of passes need not wake for each.
    void notifyDataLocked() {
        if (wake_[1].sleepers) wake_[1].notify();
    }
    // Waits without `mutex` until pred (which reads atomics only) holds or the deadline
    // passes (steady clock); whether it holds. Woken by notifyAll.
    template <class Pred>
    bool waitUnlocked(Pred pred, std::chrono::steady_clock::time_point deadline) {
        WakeChannel& w = wake_[int(Wake::State)];
        std::unique_lock<std::mutex> g(w.mutex);
        while (!pred()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            // A look again now and then: a change that came without a notification.
            w.cv.wait_until(g, std::min(deadline, now + std::chrono::milliseconds(100)));
        }
        return true;
    }
    // Waits (`mutex` held, released meanwhile) for a notification of `what` or the
    // time-out, then takes the lock back counted as waiting: a player at full speed would
    // otherwise take it again before a thread woken on `cv` got it, for as long as it plays.
    void waitCountedLocked(std::unique_lock<std::mutex>& lock, Wake what = Wake::State,
                           std::chrono::nanoseconds timeout = std::chrono::hours(24)) {
        WakeChannel& w = wake_[int(what)];
        ++w.sleepers;
        {
            // Taken before `mutex` is let go, so that a notification after the caller's
            // look at the state counts.
            std::unique_lock<std::mutex> g(w.mutex);
            const std::uint64_t seen = w.wakeups;
            lock.unlock();
            w.cv.wait_for(g, timeout, [&] { return w.wakeups != seen; });
        }
        ++waiting;
        lock.lock();
        --waiting;
        --w.sleepers;
    }

    // --- frontend (adapter.cpp)
    dvb_frontend_parameters params{};
    fe_delivery_system deliverySystem = SYS_DVBT;
    bool tuned = false;
    std::uint32_t status = 0;
    std::uint64_t tuneGeneration = 0;
    std::chrono::nanoseconds tunedAt{-1}, lockedAt{-1};  // box time of the last tune and of its lock
    std::deque<dvb_frontend_event> events;
    bool eventsLost = false;
    int feWriters = 0;
    std::vector<simdev::ReadySignal*> feReaders;
    std::string playingFile;
    Signal signal;
    std::unique_ptr<Player> player;

    // Tunes (FE_SET_FRONTEND); the old player is stopped first. Lock not held.
    int tune(const dvb_frontend_parameters& p);
    // Switches the tuner off (last read-write close). Lock not held.
    void untune();
    void pushEventLocked(std::uint32_t newStatus);
    void setStatusLocked(std::uint32_t newStatus);

    // --- demux (demux.cpp); "Locked" functions expect `mutex` held.
    std::array<std::vector<Filter*>, kRouteSlots> routes[2];
    // A bit per PID whose route holds a filter, per input: the player's walk over a batch
    // tests these 1 KB instead of the 8192 vectors (most packets go nowhere).
    std::array<std::uint64_t, kRouteSlots / 64> routed[2]{};
    bool isRouted(Input in, std::uint16_t pid) const { return (routed[in][pid >> 6] >> (pid & 63)) & 1; }
    void addRoute(Input in, int slot, Filter* f);
    void removeRoute(Input in, int slot, Filter* f);
    std::vector<Filter*> pendingDetach;
    std::vector<Filter*> attachedFilters;  // every filter in `routes`, for walks over all of them
    // Forgets the partial sections of the filters fed by the frontend (the air file loops).
    void resetFrontendAssemblersLocked();
    std::atomic<bool> playerHeldUp{false};  // the player waits for room in a full buffer
    std::size_t demuxOpen = 0;
    void attachLocked(Filter* f);
    void detachLocked(Filter* f);
    void startLocked(const std::shared_ptr<Filter>& f);
    void stopLocked(Filter* f);
    // Runs packets through the routes of one input. With `holdUp`, waits for room in
    // full buffers (full-speed play) until `stop` turns true; returns the packets done.
    std::size_t processLocked(std::unique_lock<std::mutex>& lock, Input in, const std::uint8_t* data,
                              std::size_t count, std::vector<DecoderPacket>& toDecoder, bool holdUp,
                              const std::atomic<bool>* stop);
    std::size_t tapWholeStreamLocked(std::unique_lock<std::mutex>& lock, const std::uint8_t* data,
                                     std::size_t count, bool holdUp, const std::atomic<bool>* stop);
    void deliverPacketLocked(Filter* f, const std::uint8_t* pkt, std::vector<DecoderPacket>& toDecoder);
    void deliverSectionLocked(Filter* f, const std::uint8_t* sec, std::size_t len);
    bool hasRoomLocked(const Filter* f) const;
    // Decoder routes started (true) or stopped, for the sink; see flushRouteEvents().
    struct RouteEvent {
        bool started;
        std::uint16_t pid;
        int pesType;
    };
    std::vector<RouteEvent> routeEvents;
    // A reader took data out: wakes a player that waits for room.
    void roomFreedLocked() {
        if (playerHeldUp) cv.notify_all();
    }
    // The same from a reader that does not hold `mutex` (nor a filter's `out`). The player
    // sets playerHeldUp before its last look at the room; taking the lock before notifying
    // puts the notification after that look, once the player waits.
    void roomFreed();
    // Tells the sink about route changes (lock not held).
    void flushRouteEvents();

    // --- DVR (demux.cpp)
    ByteRing dvrRing{kDefaultDvrBuffer};
    // The player copies into reserved room, and the reader out of a span it holds, with
    // the lock released; the ring is cleared or resized only when neither does.
    bool dvrFilling = false, dvrReading = false;
    int dvrIdleWaiters = 0;  // threads waiting for both to end: only they need a wake-up
    void waitDvrRingIdleLocked(std::unique_lock<std::mutex>& lock) {
        if (!dvrFilling && !dvrReading) return;
        ++dvrIdleWaiters;
        while (dvrFilling || dvrReading) waitCountedLocked(lock, Wake::Data);
        --dvrIdleWaiters;
    }
    int dvrError = 0;
    bool dvrReader = false, dvrWriter = false;
    simdev::ReadySignal* dvrReady = nullptr;
    std::vector<std::uint8_t> dvrPartial;  // an incomplete packet written to dvr0
    std::uint64_t releaseGeneration = 0;   // the chip's release request
    int feedsBlocked = 0;                  // writes and feed requests waiting for the decoder

    // --- observation and faults
    Counters counts;              // of the box root in `countedRoot`
    // counts.passes, for a wait on it without the lock (waitUnlocked): a waiter woken at
    // every pass would otherwise make a player at full speed let it in at every pass.
    std::atomic<long long> passesNow{0};
    std::string countedRoot;
    Descrambler descrambler;
    std::atomic<unsigned> sectionFaults{0};  // bit per SectionFault
    int faultPid[3] = {-1, -1, -1};
    bool noLock = false, lockLost = false, absent = false;
    std::chrono::steady_clock::time_point lastRefresh{};
    // Reads the fault switches (at most every 10 ms of real time unless forced). The
    // counters, kept under the box root, start again at 0 when it names another root.
    void refreshSwitchesLocked(bool force = false);
    // Takes a pending one-shot fault for a section on pid; removes its switch.
    bool takeFaultLocked(SectionFault f, std::uint16_t pid);
    void writeCountersLocked();
    void writeFrontendLocked();
    std::string device() const { return "dvb/adapter" + std::to_string(number); }

private:
    struct WakeChannel {
        std::mutex mutex;
        std::condition_variable cv;
        std::uint64_t wakeups = 0;  // under `mutex`
        int sleepers = 0;           // under the adapter's lock
        void notify() {
            {
                std::lock_guard<std::mutex> g(mutex);
                ++wakeups;
            }
            cv.notify_all();
        }
    };
    WakeChannel wake_[2];
};

// Takes an adapter's lock so that a player running at full speed lets this thread in.
class AdapterLock {
public:
    explicit AdapterLock(Adapter& a) {
        ++a.waiting;
        lock_ = std::unique_lock<std::mutex>(a.mutex);
        --a.waiting;
    }
    std::unique_lock<std::mutex>& get() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

Adapter& adapterAt(int n);
// Automatic everything, no frequency.
dvb_frontend_parameters defaultFrontendParameters();
// Passes the decoder-bound packets to the sink (lock not held).
void deliverToDecoder(const std::vector<DecoderPacket>& packets);

}  // namespace stb::sim::dvb
