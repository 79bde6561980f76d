#pragma once
// One transport-stream file of the air, with its timeline: the time at which each packet
// goes out within one pass, from the PCR of the first PID that carries one (between PCRs
// by packet count; across a PCR jump at the rate before it), or from a fixed bitrate for a
// file without PCR. Files up to kCacheLimit bytes are held in memory, larger ones are read
// in pieces.
//
// Not thread-safe; owned by one player.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "simdev/sim_device.h"

namespace stb::sim::dvb {

class AirFile {
public:
    static constexpr std::size_t kCacheLimit = 64u << 20;

    // Opens and scans the file; false (with a reason) when it holds no packet.
    bool open(const std::string& path, std::uint64_t bitrateWithoutPcr, std::string* error);
    std::size_t packets() const { return packets_; }
    // Up to max contiguous packets from index on; returns how many, *out points at them
    // until the next call.
    std::size_t read(std::size_t index, std::size_t max, const std::uint8_t** out);
    // Nanoseconds from the start of a pass to packet index (index == packets(): the
    // length of a pass).
    std::int64_t timeOf(std::size_t index) const;
    // The number of packets due by ns into a pass.
    std::size_t dueBy(std::int64_t ns) const;
    std::int64_t passDuration() const { return knots_.back().second; }
    bool pacedByPcr() const { return byPcr_; }

private:
    bool readAt(std::size_t index, std::size_t count);
    void buildTimeline(std::uint64_t bitrate);

    simdev::UniqueFd fd_;
    std::size_t first_ = 0;  // byte offset of the first packet
    std::size_t packets_ = 0;
    bool cached_ = false;
    std::vector<std::uint8_t> buf_;
    std::size_t bufFirst_ = 0, bufCount_ = 0;  // packets held in buf_
    std::vector<std::pair<std::int64_t, std::int64_t>> knots_;  // (packet index, ns)
    bool byPcr_ = false;
};

}  // namespace stb::sim::dvb
