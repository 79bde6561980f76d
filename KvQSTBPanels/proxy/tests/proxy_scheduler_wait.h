#pragma once
// Waiting for the scheduler in the proxy's tests: its table writes run in Qt's thread
// pool and report back with an event the GUI thread handles. GUI thread only.
#include <functional>

#include "KvQSTBProxyTasks.h"
#include "KvQSTBScheduler.h"

namespace stb::test {

// Every write so far done and its report handled (pump delivers the posted events).
inline void settleScheduler(KvQSTBScheduler* s, const std::function<void()>& pump) {
    for (int i = 0; i < 2; ++i) {
        s->waitForWrites();
        pump();
    }
}

// The tasks object's scheduler with its table loaded.
inline KvQSTBScheduler* loadedScheduler(KvQSTBProxyTasks* tasks, const std::function<void()>& pump) {
    KvQSTBScheduler* s = tasks->scheduler();
    settleScheduler(s, pump);
    return s;
}

}  // namespace stb::test
