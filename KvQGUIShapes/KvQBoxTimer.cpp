/*
 * Runs timers on the box clock's monotonic time. start fixes a deadline and arm has the clock's
 * thread post expire to the timer's own thread, where expireIfDue decides by the deadline alone.
 * fireDue takes that last step directly, over the registry of living timers.
 */
#include "KvQBoxTimer.h"

#include <QMetaObject>

#include <algorithm>
#include <vector>

#include "clock/clock.h"
#include "clock/timer_source.h"

namespace {

// Every timer alive, for fireDue (GUI thread only).
std::vector<KvQBoxTimer*>& registry() {
    static std::vector<KvQBoxTimer*> timers;
    return timers;
}
std::uint64_t nextOrder = 0;

std::int64_t nowNs() { return stb::clock::boxClock().monotonic().count(); }

}  // namespace

KvQBoxTimer::KvQBoxTimer(QObject* parent) : QObject(parent), order_(++nextOrder) { registry().push_back(this); }

KvQBoxTimer::~KvQBoxTimer() {
    disarm();
    auto& r = registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

std::int64_t KvQBoxTimer::remainingTime() const {
    if (!active_) return -1;
    return std::max<std::int64_t>(0, (dueNs_ - nowNs()) / 1000000);
}

void KvQBoxTimer::start(std::int64_t ms) {
    setInterval(ms);
    start();
}

void KvQBoxTimer::start() {
    disarm();
    active_ = true;
    dueNs_ = nowNs() + intervalMs_ * 1000000;
    arm();
}

void KvQBoxTimer::stop() {
    disarm();
    active_ = false;
}

void KvQBoxTimer::arm() {
    const std::uint64_t generation = ++generation_;
    const auto first = std::chrono::nanoseconds(std::max<std::int64_t>(0, dueNs_ - nowNs()));
    // The clock's thread only posts; the expiry runs on this object's (GUI) thread. A post
    // that arrives after the object is gone is dropped by Qt with the object.
    sourceId_ = stb::clock::timers().start(first, std::chrono::nanoseconds(0), [this, generation] {
        QMetaObject::invokeMethod(this, [this, generation] { expire(generation); }, Qt::QueuedConnection);
    });
}

void KvQBoxTimer::disarm() {
    // Cancelling cannot withdraw a post already in the queue; the new generation makes expire
    // ignore it.
    ++generation_;
    if (sourceId_) stb::clock::timers().cancel(sourceId_);
    sourceId_ = 0;
}

void KvQBoxTimer::expire(std::uint64_t generation) {
    if (generation != generation_) return;  // stopped or restarted since
    if (!expireIfDue(nowNs())) {
        disarm();
        arm();  // woke early: wait for the rest
    }
}

bool KvQBoxTimer::expireIfDue(std::int64_t now) {
    if (!active_ || dueNs_ > now) return false;
    disarm();
    if (singleShot_) {
        active_ = false;
    } else {
        // Counts from the old deadline, so lateness does not add up: due at 100 ms with a 50 ms
        // interval and run at 103, it is next due at 150. The 1 ms minimum keeps a zero interval
        // from being due again at once, which would hold fireDue in its loop on a clock that
        // stands still.
        dueNs_ += std::max<std::int64_t>(intervalMs_ * 1000000, 1000000);
        arm();
    }
    // Emitted after the state is settled, so a slot that stops or restarts the timer has the last
    // word.
    emit timeout();
    return true;
}

void KvQBoxTimer::fireDue() {
    for (;;) {
        const std::int64_t now = nowNs();
        KvQBoxTimer* next = nullptr;
        // Searched afresh after each expiry, since slots may create, delete or restart timers.
        for (KvQBoxTimer* t : registry())
            if (t->active_ && t->dueNs_ <= now &&
                (!next || t->dueNs_ < next->dueNs_ || (t->dueNs_ == next->dueNs_ && t->order_ < next->order_)))
                next = t;
        if (!next) return;
        next->expireIfDue(now);
    }
}
