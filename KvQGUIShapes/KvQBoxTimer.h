#pragma once
// A Qt timer on the box clock (platform/clock): the GUI framework's timed pictures, the
// control layer's watches and the channel-change pipe measure their times on the one
// clock of the process, so a box clock run at speed moves them with it and a test
// that moves a manual clock moves them too. Deadlines are kept exactly (no coarse
// rounding as Qt's default timers do), and two timers due at the same moment expire in
// the order of their deadlines, then of their creation.
//
// GUI thread only: created, started, stopped and deleted there, and timeout() is emitted
// there. The clock's timer thread only posts the expiry into the GUI thread's queue.
// Tests that run a manual clock call fireDue() after moving it, which expires every due
// timer at once, in order.
#include <QObject>

#include <cstdint>

class KvQBoxTimer : public QObject {
    Q_OBJECT
public:
    explicit KvQBoxTimer(QObject* parent = nullptr);
    ~KvQBoxTimer() override;

    void setSingleShot(bool once) { singleShot_ = once; }
    bool isSingleShot() const { return singleShot_; }
    // Milliseconds, 64-bit: a timed task may lie weeks ahead.
    void setInterval(std::int64_t ms) { intervalMs_ = ms < 0 ? 0 : ms; }
    std::int64_t interval() const { return intervalMs_; }
    bool isActive() const { return active_; }
    // Milliseconds until the next expiry; -1 when not running.
    std::int64_t remainingTime() const;

    // (Re)starts with the interval set (or the given one): a running timer starts over.
    void start();
    void start(std::int64_t ms);
    void stop();

    // Expires every timer whose deadline has passed on the box clock, earliest first,
    // until none is due. GUI thread.
    static void fireDue();

signals:
    void timeout();

private:
    void expire(std::uint64_t generation);
    bool expireIfDue(std::int64_t nowNs);
    void arm();
    void disarm();

    bool singleShot_ = false;
    bool active_ = false;
    std::int64_t intervalMs_ = 0;
    std::int64_t dueNs_ = 0;
    std::uint64_t generation_ = 0;
    std::uint64_t sourceId_ = 0;
    std::uint64_t order_ = 0;
};
