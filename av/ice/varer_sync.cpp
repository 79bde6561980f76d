// VARER mutexes, time and message queues (kept in the process).
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "clock/clock.h"
#include "ice/varer.h"

struct VARER_Mutex {
    pthread_mutex_t mutex;
};

// A bounded first-in, first-out queue. The mutex guards messages; maxMessages is set before the
// handle is handed out and only read afterwards.
struct VARER_MessageQueue {
    struct Message {
        unsigned char bytes[VARER_MESSAGE_SIZE];
    };
    varer_uint maxMessages = 0;
    std::mutex mutex;
    // Shared by senders waiting for room and receivers waiting for a message, so a change has to
    // wake both kinds.
    std::condition_variable changed;
    std::deque<Message> messages;
};

namespace {

using stb::clock::boxClock;

// Waits on the queue's condition until pred holds or the time-out (ms, -1 none) runs out.
template <class Pred>
bool waitFor(VARER_MessageQueue* q, std::unique_lock<std::mutex>& lock, int timeoutMs, Pred pred) {
    // Any negative time-out waits without limit, not just -1. The predicate is tested before
    // sleeping, so a wait that is already satisfied returns at once.
    if (timeoutMs < 0) {
        q->changed.wait(lock, pred);
        return true;
    }
    return boxClock().waitFor(lock, q->changed, std::chrono::milliseconds(timeoutMs), pred);
}

}  // namespace

extern "C" {

VARER_MutexHandle VARER_MutexCreate(void) {
    auto* m = new (std::nothrow) VARER_Mutex;
    if (m == nullptr) return nullptr;
    const int rc = pthread_mutex_init(&m->mutex, nullptr);
    if (rc != 0) {
        std::printf("pthread_mutex_init ret %d\n", rc);
        // The pthread mutex was never initialised here, so only the memory is released.
        delete m;
        return nullptr;
    }
    return m;
}

int VARER_MutexLock(VARER_MutexHandle mutex) { return mutex == nullptr ? EINVAL : pthread_mutex_lock(&mutex->mutex); }

int VARER_MutexUnlock(VARER_MutexHandle mutex) {
    return mutex == nullptr ? EINVAL : pthread_mutex_unlock(&mutex->mutex);
}

varer_bool VARER_MutexTryLock(VARER_MutexHandle mutex) {
    // Null, busy and any other error all come back as 0.
    return mutex != nullptr && pthread_mutex_trylock(&mutex->mutex) == 0 ? 1 : 0;
}

void VARER_MutexDestroy(VARER_MutexHandle mutex) {
    if (mutex == nullptr) return;
    // Taken and released once so that no holder remains.
    pthread_mutex_lock(&mutex->mutex);
    pthread_mutex_unlock(&mutex->mutex);
    // POSIX leaves destroying a locked mutex undefined. The caller must see to it that no thread
    // uses the handle from here on.
    pthread_mutex_destroy(&mutex->mutex);
    delete mutex;
}

uint32_t VARER_Time(void) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(boxClock().wall().time_since_epoch()).count();
    // Keeps the low 32 bits: 4294967301 ms becomes 5. Compare two times by unsigned subtraction,
    // which stays right across one wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void VARER_Sleep(uint32_t ms) { boxClock().sleepFor(std::chrono::milliseconds(ms)); }

VARER_MessageQueueHandle VARER_MessageQueueCreate(varer_uint maxMessages) {
    auto* q = new (std::nothrow) VARER_MessageQueue;
    if (q == nullptr) return nullptr;
    // With 0 there is never room: a send fails at its deadline, or waits for ever with a negative
    // time-out.
    q->maxMessages = maxMessages;
    return q;
}

varer_bool VARER_MessageSend(VARER_MessageQueueHandle queue, const void* message, int timeoutMs) {
    if (queue == nullptr || message == nullptr) return 0;
    std::unique_lock<std::mutex> lock(queue->mutex);
    // The lock is still held when the wait succeeds, so no other sender can take the free place
    // before the push.
    if (!waitFor(queue, lock, timeoutMs, [&] { return queue->messages.size() < queue->maxMessages; })) return 0;
    VARER_MessageQueue::Message m;
    std::memcpy(m.bytes, message, VARER_MESSAGE_SIZE);
    queue->messages.push_back(m);
    // notify_one could wake another waiting sender instead of a receiver, and the message would
    // lie unnoticed.
    queue->changed.notify_all();
    return 1;
}

varer_bool VARER_MessageGet(VARER_MessageQueueHandle queue, void* buffer, int timeoutMs) {
    if (queue == nullptr || buffer == nullptr) return 0;
    std::unique_lock<std::mutex> lock(queue->mutex);
    if (!waitFor(queue, lock, timeoutMs, [&] { return !queue->messages.empty(); })) return 0;
    std::memcpy(buffer, queue->messages.front().bytes, VARER_MESSAGE_SIZE);
    queue->messages.pop_front();
    queue->changed.notify_all();
    return 1;
}

varer_uint VARER_MessageCount(VARER_MessageQueueHandle queue) {
    if (queue == nullptr) return 0;
    std::lock_guard<std::mutex> lock(queue->mutex);
    // The count may be out of date as soon as the lock is released.
    return static_cast<varer_uint>(queue->messages.size());
}

// Messages still queued are dropped. No thread may be waiting in the queue or call it any more.
void VARER_MessageQueueDestroy(VARER_MessageQueueHandle queue) { delete queue; }

}  // extern "C"
