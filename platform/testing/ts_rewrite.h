#pragma once
// Rewriting one PID of a real capture, to put broadcast damage into it for a test: its PES
// packets edited and carried again, or transport packets lost off their tails.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace stb::test {

// The PES packets of `pid`, each from a transport packet that starts one up to the next
// such start (the part of a packet the capture begins inside of is not one): its bytes and
// the offsets of its transport packets in the stream.
struct CapturedPes {
    std::string bytes;
    std::vector<std::size_t> packets;
};
std::vector<CapturedPes> capturedPes(const std::string& ts, std::uint16_t pid);

// The stream with every PES packet of `pid` replaced by edit(index, bytes), carried in as
// many transport packets as it takes (those it needs beyond the old ones follow the old
// last one; those left over are dropped), the last one filled out by adaptation stuffing
// and the continuity counter running on. The other PIDs' packets stay where they were.
std::string rewritePes(const std::string& ts, std::uint16_t pid,
                       const std::function<std::string(std::size_t index, const std::string& pes)>& edit);

// The stream without the last cuts[index] transport packets of those PES packets of `pid`:
// what a receiver that lost them sees (the continuity counter jumps).
std::string cutPesTails(const std::string& ts, std::uint16_t pid, const std::map<std::size_t, int>& cuts);

}  // namespace stb::test
