#pragma once
// Builds one multiplex from timed packets: elementary-stream packets taken from other
// transport streams and sections packed here, ordered by time and sent at a constant
// rate with null packets in between; a PCR that goes out later than its time is set to
// when it goes out, so that the PCRs inside stay true to the position.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "air/si_tables.h"

namespace stb::air {

class MuxBuilder {
public:
    // One packet to go out at t seconds from the start of the pass.
    void addPacket(double t, const std::uint8_t* packet);
    // Sections packed back to back on pid (pointer fields, 0xFF after the last one).
    void addSections(double t, std::uint16_t pid, const std::vector<Bytes>& sections);
    // The pass: passSeconds long as its PCRs count (a whole number of packets at a constant
    // rate ~10 % above what the packets need), every packet in it.
    std::string build(double passSeconds) const;
    // The next continuity counter of pid (for packets rewritten by the caller).
    int nextCc(std::uint16_t pid);

private:
    struct Item {
        double t;
        std::size_t seq;
        std::string packet;
    };
    std::vector<Item> items_;
    std::map<std::uint16_t, int> cc_;
};

// Times (seconds from the first packet) of every packet of a stream, from the PCRs of
// the first PID that carries them; empty when there are fewer than two.
std::vector<double> packetTimes(const std::string& ts, std::int64_t* firstPcr = nullptr, double* firstPcrTime = nullptr);

}  // namespace stb::air
