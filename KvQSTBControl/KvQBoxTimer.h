#pragma once
// A single-shot timer on the box clock (platform/clock), delivered on the thread that owns
// the object (the GUI thread). It fires to the millisecond, without the slack Qt allows
// coarse timers, and it follows a test clock: a ManualClock's advance or a ScaledClock's
// speed moves it as it moves the rest of the box.
//
// start, stop and isActive belong to the owning thread. The timer source's thread only
// posts the expiry into the owner's queue; an expiry posted before a later start or stop
// is dropped, so timeout() never reports a deadline that was replaced.
#include <QObject>
#include <cstdint>

class KvQBoxTimer : public QObject {
    Q_OBJECT
public:
    explicit KvQBoxTimer(QObject* parent = nullptr);
    ~KvQBoxTimer() override;

    // Arms the timer msec milliseconds of box time from now (below 0 counts as 0),
    // replacing a deadline armed before.
    void start(std::int64_t msec);
    void stop();
    bool isActive() const { return active_; }

signals:
    void timeout();

private:
    void expired(std::uint64_t generation);

    std::uint64_t timerId_ = 0;     // the timer source's id while armed
    std::uint64_t generation_ = 0;  // bumped by every start and stop
    bool active_ = false;
};
