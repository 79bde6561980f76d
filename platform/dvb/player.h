#pragma once
// The player of one tuned adapter: after the settle time it looks for the air file on
// the tuned frequency, locks, and plays the file into the adapter's DMX_IN_FRONTEND
// filters at the pace of its PCR times the speed factor (on the box clock), in slices of
// a few milliseconds of box time, in a loop whose passes go on one from the other as one
// broadcast (air_loop.h) at the air's own time (air_epoch.h). It follows the fault
// switches (no lock, lock lost) and ends on retune or untune.
//
// Owned by the Adapter; created and destroyed by callers that do not hold its lock.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "clock/clock.h"
#include "dvb/adapter.h"

namespace stb::sim::dvb {

class Adapter;

class Player {
public:
    Player(Adapter& adapter, std::uint32_t frequency);
    ~Player();  // stops and joins the thread
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

private:
    void run();
    // Plays until stopped or the lock goes; false when stopped.
    bool play(const std::string& path, std::uint32_t fileFrequency);

    Adapter& a_;
    const std::uint32_t frequency_;
    clock::Duration settleUntil_;  // box time of the first lock, fixed when tuned
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The air file nearest to frequency within the tolerance; empty when none. *fileFrequency
// gets its frequency.
std::string findAirFile(std::uint32_t frequency, std::uint32_t* fileFrequency);
// Figures of <Hz>.signal (defaults where absent).
Signal readSignal(std::uint32_t fileFrequency);
// Whether looping is on, the speed factor (0 full speed).
bool loopingOn();

}  // namespace stb::sim::dvb
