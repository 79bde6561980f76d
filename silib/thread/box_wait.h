#pragma once
// Waits on descriptors for a time measured on the box clock (platform/clock), so that the
// library's waits speed up with the clock in tests and in accelerated runs.
//
// poll(2) and the section filters wait in real time; box_wait calls the given wait in
// real-time slices that cover the box time left (exactly for a scaled clock, in 1 ms steps
// for a manual one) and at most kMaxSliceMs each, and asks `interrupted` between slices,
// so a stop flag is seen within a slice. Any thread; nothing is locked.

#include <functional>

// Longest real-time slice; also how soon an interruption is seen.
constexpr int kMaxSliceMs = 100;

// Calls wait_real(ms) until it returns non-zero (its result is returned: descriptors
// ready, or an error), until box_ms of box time have passed, or until interrupted()
// (both give 0).
int box_wait(int box_ms, const std::function<int(int real_ms)>& wait_real,
             const std::function<bool()>& interrupted = nullptr);

// Sleeps box_ms of box time, in slices, until interrupted(); false when interrupted.
bool box_sleep(int box_ms, const std::function<bool()>& interrupted = nullptr);
