#pragma once
// The front LED on one GPIO pin ("/dev/phStbGpio"), steady or blinking a number of times.
//
// Blinking toggles the LED every 80 ms of the box clock, starting from the steady state,
// and returns to the steady state after the last toggle. The expiries run on the
// platform's timer thread (stb::clock::timers()), never in a signal handler, so they may
// take the LED's mutex.
//
// Threads: set_value, set_led and blink are called from the GUI thread (any thread is
// safe); they take the LED's mutex briefly and never wait for the timer thread. The
// destructor waits for an expiry that is running. Without a device (missing, or the pin
// not selectable) every operation does nothing.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "clock/timer_source.h"

class Led_control {
public:
    static constexpr int kBlinkStepMs = 80;

    Led_control(int gpioPin, int activeLow);
    ~Led_control();
    Led_control(const Led_control&) = delete;
    Led_control& operator=(const Led_control&) = delete;

    // The steady state (1 on, 0 off); shown now, and again when a blink ends.
    void set_value(int v);
    // Shows v (bit 0) on the LED without changing the steady state.
    void set_led(int v);
    // Toggles the LED count times (at least 1); during a blink it restarts the count.
    void blink(int count);

    bool hasDevice() const { return fd_ >= 0; }
    bool isBlinking() const { return blinking_.load(); }

private:
    // One expiry of the blink timer started as `generation`; runs on the timer thread.
    void timer_handler(std::uint64_t generation);
    void writeLed(int v);  // mutex held

    int fd_ = -1;
    int value_ = 0;
    int blinkState_ = 0;
    int activeLow_ = 0;
    std::atomic<bool> blinking_{false};
    std::mutex mutex_;
    stb::clock::TimerSource::Id timerId_ = 0;
    std::uint64_t generation_ = 0;  // tells a superseded timer's late expiry to do nothing
    int remaining_ = 0;
};
