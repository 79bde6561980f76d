/*
 * Passes access units from a feeding thread to a decoding thread under one mutex, with one
 * condition for new data and one for freed space. Bytes of queued units and pending bytes together
 * make the reported level, but only queued units count against the capacity when pushing. Waits
 * remember the wake count they began with, so wake() ends those under way and leaves later ones
 * alone.
 */
#include "videoprov/es_queue.h"

namespace stb::videoprov {

std::size_t EsQueue::level() const {
    std::lock_guard<std::mutex> l(mutex_);
    return bytes_ + pending_;
}

std::size_t EsQueue::space() const {
    std::lock_guard<std::mutex> l(mutex_);
    const std::size_t used = bytes_ + pending_;
    // Pending bytes can take the level past the capacity: 900 queued and 200 pending of 1000 give
    // 0 here, where a subtraction would wrap.
    return used >= capacity_ ? 0 : capacity_ - used;
}

bool EsQueue::push(EsUnit unit) {
    std::lock_guard<std::mutex> l(mutex_);
    // An end mark always fits; data only while there is room (a unit larger than the whole
    // buffer goes in alone, so a huge picture still plays).
    if (!unit.endOfStream && bytes_ + unit.data.size() > capacity_ && !units_.empty()) return false;
    bytes_ += unit.data.size();
    ++arrivals_;
    seen_ = seen_ || !unit.data.empty();
    units_.push_back(std::move(unit));
    dataCv_.notify_all();
    return true;
}

bool EsQueue::popWait(EsUnit& out, clock::Duration timeout, const std::atomic<bool>* stop) {
    {
        std::unique_lock<std::mutex> l(mutex_);
        auto& box = clock::boxClock();
        const clock::Duration deadline = box.monotonic() + timeout;
        const std::uint64_t wakes = wakes_;
        while (units_.empty() && wakes_ == wakes && !(stop && stop->load()) && box.monotonic() < deadline)
            box.waitUntil(l, dataCv_, deadline);
        // Decided by the queue alone, so a unit already there is handed out even after a stop or
        // wake.
        if (units_.empty()) return false;
        out = std::move(units_.front());
        units_.pop_front();
        bytes_ -= out.data.size();
    }
    // Notified after the lock is released, so the woken feeder need not wait for it.
    spaceCv_.notify_all();
    return true;
}

bool EsQueue::waitForSpace(std::size_t bytes) {
    std::unique_lock<std::mutex> l(mutex_);
    const std::uint64_t wakes = wakes_;
    // An empty queue ends the wait whatever the size, matching push(), which takes an oversized
    // unit only then.
    spaceCv_.wait(l, [&] { return wakes_ != wakes || units_.empty() || bytes_ + bytes <= capacity_; });
    return wakes_ == wakes;
}

void EsQueue::clear() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        units_.clear();
        bytes_ = 0;
        pending_ = 0;
        seen_ = false;
    }
    spaceCv_.notify_all();
}

void EsQueue::wake() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        ++wakes_;
    }
    spaceCv_.notify_all();
    dataCv_.notify_all();
}

void EsQueue::setPending(std::size_t bytes) {
    std::lock_guard<std::mutex> l(mutex_);
    if (bytes != pending_) ++arrivals_;
    pending_ = bytes;
}

std::uint64_t EsQueue::arrivals() const {
    std::lock_guard<std::mutex> l(mutex_);
    return arrivals_;
}

bool EsQueue::seenData() const {
    std::lock_guard<std::mutex> l(mutex_);
    return seen_;
}

}  // namespace stb::videoprov
