/*
 * Moves a code and a pointer from producers to one receiver through a DirectFB event buffer.
 * putEvent wraps the pair in a heap block and posts it as a user event; getEvent unwraps and frees
 * that block, and discardEvents drains what nobody collected. The buffer pointer is the shared
 * state: create publishes it once, and the methods working on it load it first and give up when it
 * is still null.
 */
#include "ormelStbEventHandler.h"

#include <cstdlib>
#include <cstring>

#include "dfb/event_wait.h"
#include "ormelStbCodes.h"
#include "ormelStbLog.h"

namespace {
// Raw malloc memory with no constructor run on it, so the members must stay plain types.
struct EventBlock {
    int32_t code;
    void* data;
};

// The class is tested first because user.type has a meaning only in a user event; DFBEvent is a
// union.
bool isJobEvent(const DFBEvent& e) { return e.clazz == DFEC_USER && e.user.type == O_STB_JOB_EVENT_TYPE; }
}  // namespace

COrmelStbEventHandler::~COrmelStbEventHandler() {
    if (IDirectFBEventBuffer* buffer = getEventBuffer()) {
        // Must come before Release, since the blocks can be reached only through the events still
        // in the buffer.
        discardEvents();
        buffer->Release(buffer);
    }
}

int32_t COrmelStbEventHandler::create(int32_t waitMs) {
    // Stored ahead of the early return, so a repeated create still changes the wait time.
    waitMs_ = waitMs;
    if (getEventBuffer()) return 0;  // a post office prepared again keeps its buffer
    IDirectFBEventBuffer* buffer = nullptr;
    if (!dfb_ || dfb_->CreateEventBuffer(dfb_, &buffer) != DFB_OK) buffer = nullptr;
    // Whole before it is seen: the posters may look at it from now on.
    buffer_.store(buffer, std::memory_order_release);
    ormelLog(O_STB_LOG_INF, "%s EXIT created=%d pEventBuffer=%p\n", __func__, buffer != nullptr,
             static_cast<void*>(buffer));
    return buffer ? 0 : O_STB_EVENT_BUFFER_ERROR;
}

unsigned COrmelStbEventHandler::prepareEvent(DFBEvent* event, void* data) {
    std::memset(event, 0, sizeof *event);
    event->user.clazz = DFEC_USER;
    event->user.type = O_STB_JOB_EVENT_TYPE;
    event->user.data = data;
    return O_STB_JOB_EVENT_TYPE;
}

void COrmelStbEventHandler::putEvent(int32_t code, void* data) {
    IDirectFBEventBuffer* buffer = getEventBuffer();
    if (!buffer) return;
    auto* block = static_cast<EventBlock*>(std::malloc(sizeof(EventBlock)));
    if (!block) return;
    block->code = code;
    block->data = data;
    DFBEvent event;
    prepareEvent(&event, block);
    ormelLog(O_STB_LOG_INF, "%s  sends event 0x%x with data 0x%lx\n", __func__, unsigned(code),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(data)));
    // A successful post hands the block to the receiver, which may already have freed it; only a
    // refused post leaves it ours to free.
    if (buffer->PostEvent(buffer, &event) != DFB_OK) std::free(block);
}

bool COrmelStbEventHandler::getEvent(int32_t& code, void*& data) {
    IDirectFBEventBuffer* buffer = getEventBuffer();
    if (!buffer) return false;
    stb::dfb::waitForEventWithTimeout(buffer, 0, static_cast<unsigned>(waitMs_));
    if (buffer->HasEvent(buffer) != DFB_OK) return false;
    DFBEvent event;
    std::memset(&event, 0, sizeof event);
    if (buffer->GetEvent(buffer, &event) != DFB_OK) return false;
    ormelLog(O_STB_LOG_DMP, "%s event class=%d type=%u data=%p\n", __func__, int(event.clazz), event.user.type,
             event.user.data);
    // The event has left the buffer by now, so false here does not mean that the buffer is empty.
    if (!isJobEvent(event) || !event.user.data) return false;
    auto* block = static_cast<EventBlock*>(event.user.data);
    code = block->code;
    data = block->data;
    std::free(block);
    return true;
}

// The pointer is posted as given, with no EventBlock around it, whereas getEvent reads and frees
// what it finds as such a block.
void COrmelStbEventHandler::postEvent(IDirectFBEventBuffer* buffer, void* data) {
    if (!buffer) return;
    DFBEvent event;
    prepareEvent(&event, data);
    buffer->PostEvent(buffer, &event);
}

void COrmelStbEventHandler::discardEvents() {
    IDirectFBEventBuffer* buffer = getEventBuffer();
    if (!buffer) return;
    while (buffer->HasEvent(buffer) == DFB_OK) {
        DFBEvent event;
        std::memset(&event, 0, sizeof event);
        if (buffer->GetEvent(buffer, &event) != DFB_OK) break;
        // Frees the block only, not what its data member points to; a foreign event's data is left
        // alone.
        if (isJobEvent(event)) std::free(event.user.data);
    }
}
