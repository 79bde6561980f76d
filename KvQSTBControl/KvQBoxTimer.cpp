#include "KvQBoxTimer.h"

#include <QMetaObject>
#include <chrono>

#include "clock/timer_source.h"

KvQBoxTimer::KvQBoxTimer(QObject* parent) : QObject(parent) {}

KvQBoxTimer::~KvQBoxTimer() { stop(); }

void KvQBoxTimer::start(std::int64_t msec) {
    stop();
    const std::uint64_t generation = ++generation_;
    active_ = true;
    // The callback runs on the timer thread and only posts; a posted call dies with the
    // object, and stop() cancels (waiting for a running callback) before it goes.
    timerId_ = stb::clock::timers().start(std::chrono::milliseconds(msec < 0 ? 0 : msec), {}, [this, generation] {
        QMetaObject::invokeMethod(this, [this, generation] { expired(generation); }, Qt::QueuedConnection);
    });
}

void KvQBoxTimer::stop() {
    ++generation_;
    active_ = false;
    if (timerId_) stb::clock::timers().cancel(timerId_);
    timerId_ = 0;
}

void KvQBoxTimer::expired(std::uint64_t generation) {
    if (generation != generation_ || !active_) return;
    active_ = false;
    timerId_ = 0;
    emit timeout();
}
