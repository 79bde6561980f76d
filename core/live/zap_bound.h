#pragma once
// What a zap on the generated air can take at best, whatever the software does: the
// stream's own bound. Used by the zap benchmarks (the core alone, and the GUI's keys on
// the core), never by the product.
//
// To another multiplex it is the simulated frontend's settle (FE_SET_FRONTEND until the
// lock, as the simulated frontend records them), then the time the air needs after the
// lock to bring the next PAT, the service's PMT and the whole of its next I-frame, and for
// its clock to reach that picture's PTS; within a multiplex (no retune) the same from where
// the air is when the zap begins.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "air/network_truth.h"
#include "dvb/sim_dvb.h"

namespace stb::corelive {

// Marks of the stream that a bound counted.
struct StreamMarks {
    std::int64_t iframeStart = -1;  // ns after `fromNs` of the first packet of the I-frame counted
};

// Nanoseconds after stream position `fromNs` (into a pass; the air loops) by which a
// player has sent the next PAT, the service's PMT after it and the whole of the next
// I-frame of its video, and the stream's clock (its PCR) has reached that picture's PTS,
// when a decoder following the stream's own timing shows it (whichever comes last); -1
// when the file lacks one of them.
std::int64_t streamBound(const std::string& file, const stb::air::AirService& s, std::int64_t fromNs = 0,
                         StreamMarks* marks = nullptr);

// The bound of one zap begun at box time `begun` on adapter 0, from the frontend's state
// read before the zap and after its first picture. All in ms after `begun`.
struct ZapBound {
    bool valid = false;    // false: the air file could not be read, or lacks what counts
    bool retuned = false;  // to another multiplex (an FE_SET_FRONTEND came)
    double tuneMs = 0;     // to FE_SET_FRONTEND (retuned only)
    double settleMs = 0;   // FE_SET_FRONTEND to the lock (retuned only)
    double streamMs = 0;   // from the lock (retuned) or from `begun` (within a multiplex)
    double boundMs = 0;    // the whole bound, after `begun`
    double iframeFromMs = -1;  // within a multiplex: where the I-frame counted begins, after `begun`
};
ZapBound zapBound(const std::string& file, const stb::air::AirService& s, std::chrono::nanoseconds begun,
                  const stb::sim::dvb::FrontendState& before, const stb::sim::dvb::FrontendState& after);

inline double ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A series of figures: "mean 8.7 ms, 3.0 to 27.0 ms over 14 zaps", "none" when empty.
struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    std::string text(const char* unit) const;
};

}  // namespace stb::corelive
