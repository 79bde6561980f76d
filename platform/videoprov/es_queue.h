#pragma once
// The decoder's elementary-stream input buffer: access units (a PES packet from the feed,
// a packet from a file) in arrival order, with a byte capacity. Its level is what buffer
// occupancy reports.
//
// Threads: push() on the feeding thread (the writer of adapter 1's dvr0, the air player or
// the file reader), pop() on the decoding thread. Every function takes the queue's lock.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "clock/clock.h"

namespace stb::videoprov {

constexpr std::int64_t kNoPts = INT64_MIN;

struct EsUnit {
    std::vector<std::uint8_t> data;
    std::int64_t pts = kNoPts;  // 90 kHz
    std::int64_t dts = kNoPts;
    bool endOfStream = false;   // no more data will come (end of a file)
};

class EsQueue {
public:
    explicit EsQueue(std::size_t capacity) : capacity_(capacity) {}

    std::size_t capacity() const { return capacity_; }
    std::size_t level() const;
    std::size_t space() const;
    // False (and the unit is dropped) when it does not fit.
    bool push(EsUnit unit);
    // Waits until a unit can be added or wake() was called; false when woken.
    bool waitForSpace(std::size_t bytes);
    // Takes the oldest unit, waiting up to `timeout` of box time; false on time-out, wake()
    // or once `stop` is set. The flag is read under the queue's lock, so a stop set just
    // before the wait began still ends it (a wake() of that moment would be lost).
    bool popWait(EsUnit& out, clock::Duration timeout, const std::atomic<bool>* stop = nullptr);
    void clear();
    // Ends the waits of waitForSpace() (the reader is stopping or seeking).
    void wake();
    // Holds bytes that are not yet a unit (a PES packet being gathered) in the level.
    void setPending(std::size_t bytes);
    // Whether units arrived since the last clear().
    bool seenData() const;
    // Counts each unit pushed and each change of the pending bytes: data on its way.
    std::uint64_t arrivals() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable spaceCv_;
    std::condition_variable dataCv_;
    std::deque<EsUnit> units_;
    const std::size_t capacity_;
    std::size_t bytes_ = 0;
    std::size_t pending_ = 0;
    std::uint64_t wakes_ = 0;
    std::uint64_t arrivals_ = 0;
    bool seen_ = false;
};

}  // namespace stb::videoprov
