#pragma once
// The live decoder's clock as a test sees it through the control front (the time stamp of
// the picture shown), when it last moved on the box clock, and how often it jumped back
// (a looped air starts its time stamps again). GUI thread; look() as often as the test
// polls, and at each moment it times something against the pictures.
//
// A subtitle is timed against its picture only while the pictures move: the stand-in's
// decoder, starved on a busy machine, may show no new picture for a while, and then the
// clock it reads stands behind the box clock that the subtitle timer waits on.
#include <cstdint>

#include "KvSTBControlFactory.h"
#include "clock/clock.h"

namespace stb::test {

class DecoderClockWatch {
public:
    // One picture of 25 a second: a clock that stood longer has fallen behind.
    static constexpr std::int64_t kPictureMs = 40;

    explicit DecoderClockWatch(KvSTBControlFactory* front) : front_(front) {}

    // The clock now (0 without a picture), noted.
    std::uint64_t look() {
        std::uint64_t now = 0;
        front_->tunerCurrentDecoderTime(now);
        if (now == 0 || now == seen_) return now;
        if (seen_ != 0 && now + 90000 < seen_) ++jumpsBack_;
        seen_ = now;
        movedAtMs_ = stb::clock::monotonicMs();
        return now;
    }
    // Whether the clock looked at last has not moved for longer than one picture.
    bool standing() const { return seen_ != 0 && stb::clock::monotonicMs() - movedAtMs_ > kPictureMs; }
    int jumpsBack() const { return jumpsBack_; }

private:
    KvSTBControlFactory* front_;
    std::uint64_t seen_ = 0;
    std::int64_t movedAtMs_ = 0;
    int jumpsBack_ = 0;
};

}  // namespace stb::test
