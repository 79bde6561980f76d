#pragma once
// A box clock for the tests that record on the core's real parts: real time times a speed
// the test changes as it goes. The stream-status watchdog gives the core 5 s of box time
// for its first answer after a channel change, which a loaded machine's core may need in
// real time: the box runs at real speed until that answer came, and faster through the
// recording gaps of minutes. (A ScaledClock to the code that asks for one, at the fast
// speed: shorter slices at real speed only look again sooner.)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "KvQBoxTimer.h"
#include "clock/clock.h"
#include "testing/subprocess.h"

namespace stb::test {

class ShiftingClock : public stb::clock::ScaledClock {
public:
    using Duration = stb::clock::Duration;
    using WallTime = stb::clock::WallTime;
    explicit ShiftingClock(double speed)
        : ScaledClock(speed), speed_(speed), realBase_(std::chrono::steady_clock::now()),
          wallStart_(std::chrono::system_clock::now()) {}
    Duration monotonic() const override {
        std::lock_guard<std::mutex> g(mutex_);
        return monotonicLocked();
    }
    WallTime wall() const override {
        std::lock_guard<std::mutex> g(mutex_);
        return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(monotonicLocked() + wallOffset_);
    }
    void setWall(WallTime t) override {
        std::lock_guard<std::mutex> g(mutex_);
        wallOffset_ = std::chrono::duration_cast<Duration>(t - wallStart_) - monotonicLocked();
    }
    std::cv_status waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration deadline) override {
        const Duration left = deadline - monotonic();
        if (left <= Duration::zero()) return std::cv_status::timeout;
        double speed;
        {
            std::lock_guard<std::mutex> g(mutex_);
            speed = speed_;
        }
        // In slices, so that a change of speed is seen soon.
        const auto real = std::chrono::nanoseconds(std::int64_t(double(left.count()) / speed));
        cv.wait_for(lock, std::min<std::chrono::nanoseconds>(real, std::chrono::milliseconds(5)));
        return monotonic() >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
    }
    void setSpeed(double speed) {
        std::lock_guard<std::mutex> g(mutex_);
        monoBase_ = monotonicLocked();
        realBase_ = std::chrono::steady_clock::now();
        speed_ = speed;
    }

private:
    Duration monotonicLocked() const {
        const auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - realBase_);
        return monoBase_ + std::chrono::nanoseconds(std::int64_t(double(real.count()) * speed_));
    }
    mutable std::mutex mutex_;
    double speed_;
    Duration monoBase_{std::chrono::seconds(1)};
    std::chrono::steady_clock::time_point realBase_;
    const WallTime wallStart_;
    Duration wallOffset_{-std::chrono::seconds(1)};
};

// Waits for the condition with the event loop and the box timers running; the bound only
// catches a hang.
inline bool waitLong(const std::function<bool()>& done, int seconds = 400) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > seconds * 1000LL) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        KvQBoxTimer::fireDue();
        QThread::msleep(2);
    }
    return true;
}

inline qint64 boxNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(stb::clock::boxClock().wall().time_since_epoch()).count();
}

// Runs a program while the GUI thread goes on answering the core (its watchdogs run on
// the fast box clock, and a GUI thread blocked for seconds would miss their answers).
inline ProcessResult runPumping(const std::vector<std::string>& argv) {
    auto result = std::async(std::launch::async, [argv] { return runProcess(argv, {}, {}, 300000); });
    waitLong([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
}

}  // namespace stb::test
