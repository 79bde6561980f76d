#pragma once
// A job's post office: a DirectFB event buffer of its own on which producers post
// internal events (code, data) and the job's event thread waits. Each event carries a
// malloc'ed block {int32 code, void* data} that the receiver frees; the post office frees
// the blocks of events nobody took (when it is emptied or destroyed).
//
// Threads: putEvent runs on the threads that post internal events (device, tuner and
// engine callbacks, "STBmain"), also while create runs on "STBmain" (a job's start hears
// the events before its buffer exists: they are dropped until it does); getEvent runs on
// the job's event thread; discard and the destructor run on "STBmain" once no producer
// can reach the job any more.
#include <directfb.h>

#include <atomic>
#include <cstdint>

class COrmelStbEventHandler {
public:
    explicit COrmelStbEventHandler(IDirectFB* dfb) : dfb_(dfb) {}
    ~COrmelStbEventHandler();
    COrmelStbEventHandler(const COrmelStbEventHandler&) = delete;
    COrmelStbEventHandler& operator=(const COrmelStbEventHandler&) = delete;

    // Creates the buffer; getEvent waits up to waitMs. 0, or 108.
    int32_t create(int32_t waitMs);
    IDirectFBEventBuffer* getEventBuffer() const { return buffer_.load(std::memory_order_acquire); }
    // Fills event as a job event (user event type 123457) carrying data; returns the type.
    static unsigned prepareEvent(DFBEvent* event, void* data);
    // Posts (code, data); dropped without a buffer or memory.
    void putEvent(int32_t code, void* data);
    // The next event: waits up to the wait time; false when none came or it was foreign.
    bool getEvent(int32_t& code, void*& data);
    // Posts a job event carrying data into another buffer.
    static void postEvent(IDirectFBEventBuffer* buffer, void* data);
    // Takes every pending event out, freeing the blocks.
    void discardEvents();

private:
    std::atomic<IDirectFBEventBuffer*> buffer_{nullptr};  // set once, when created
    IDirectFB* dfb_ = nullptr;
    int32_t waitMs_ = 0;
};
