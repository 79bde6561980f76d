#pragma once
// How a looped air file goes on from one pass to the next, so that to every reader the
// loop looks like an endless broadcast.
//
// A file paced by its PCR continues: in pass n of the air its PCRs (and OPCRs), PTS and
// DTS are n times the file's length in time later than the file's own, the times of its
// TDT and TOT sections later by the same length (rounded to the second; the TOT's CRC made
// again), and within one tuning each PID's continuity counter goes on from where the pass
// before left it. A file without PCR has no length in time to move them by: after each
// wrap the first packet of each PID carries the discontinuity indicator instead (set in
// its adaptation field, or, where it has none to set it in, in a packet of the PID with
// only an adaptation field that goes out just before it). Nothing else of the file's
// packets changes, and pass 0 goes out as the file holds it.
//
// The counters' step and the PIDs are learnt from the first pass of a tuning as it goes out.
//
// Not thread-safe; owned by one player.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace stb::sim::dvb {

class AirLoop {
public:
    // passNs: the file's length in time (AirFile::passDuration); continuous: whether it is
    // paced by its PCR (AirFile::pacedByPcr).
    AirLoop(std::int64_t passNs, bool continuous);

    // The pass about to go out: `airPass` counts from the file's own times, `wrapped` when
    // the pass before it went out on this tuning.
    void beginPass(std::int64_t airPass, bool wrapped);
    // Appends `count` packets of the file, in file order, to `out` as they go out in this
    // pass (continuing the pass from the previous call).
    void emit(const std::uint8_t* packets, std::size_t count, std::vector<std::uint8_t>& out);

    // How much later than the file's own the PTS and DTS of pass `airPass` of a file of
    // passNs are (90 kHz, modulo the stamps' wrap).
    static std::int64_t ptsShift(std::int64_t airPass, std::int64_t passNs);
    // The file's own time stamp of one played from it: `played` less the shift of its pass,
    // where the file's stamps of that stream lie from `firstInFile` to less than a pass
    // after it.
    static std::int64_t fileTimeStamp(std::int64_t played, std::int64_t firstInFile, std::int64_t passNs);

private:
    static constexpr int kPids = 8192;
    void learn(const std::uint8_t* p);
    void moveOn(std::uint8_t* p);
    void moveTimeTables(std::uint8_t* p) const;
    void markDiscontinuity(const std::uint8_t* p, std::vector<std::uint8_t>& out);

    const std::int64_t passNs_;
    const bool continuous_;
    std::int64_t ptsShift_ = 0, pcrShift_ = 0, secondsShift_ = 0;
    int wraps_ = 0;  // passes of this tuning before this one: what the counters moved on by

    // Learnt from the first pass: per PID whether it was seen, its first counter and
    // whether that packet had a payload, and its last counter.
    bool learning_ = true;
    std::array<bool, kPids> seen_{};
    std::array<std::uint8_t, kPids> firstCc_{}, lastCc_{}, ccStep_{};
    std::array<bool, kPids> firstHasPayload_{};
    // After a wrap of a file without PCR: PIDs whose first packet is still to come.
    std::array<bool, kPids> flagPending_{};
    int pending_ = 0;
};

}  // namespace stb::sim::dvb
