// The event-thread side that the live-TV, playback and media jobs share.
#include <pthread.h>

#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbJob.h"
#include "ormelStbLog.h"
#include "ormelStbParts.h"
#include "ormelThread.h"

// Keeps a post office that already exists, so repeated calls are harmless. Without a running
// controller it is built with a null DirectFB handle.
void COrmelStbJob::makePostOffice() {
    if (postOffice_) return;
    COrmelStb* stb = COrmelStb::runTime.load();
    postOffice_ = std::make_unique<COrmelStbEventHandler>(stb ? stb->getDFB() : nullptr);
}

int32_t COrmelStbJob::createPostOfficeAndVideo(int32_t waitMs) {
    makePostOffice();
    if (!jobVideo_) {
        const COrmelStbParts parts = ormelStbParts();
        if (parts.jobVideo) jobVideo_.reset(parts.jobVideo());
    }
    setVpEventProcessingStatus(true);
    ormelLog(O_STB_LOG_TRC, "%s ENTER\n", __func__);
    const int32_t r = preparePostOffice(waitMs);
    // A failed preparation is reported ahead of a missing job video, which gives
    // O_STB_ALLOCATION_FAILURE.
    if (r != 0) return r;
    return jobVideo_ ? 0 : O_STB_ALLOCATION_FAILURE;
}

int32_t COrmelStbJob::startOwnEventThread(void* argument) {
    if (!eventThread_) return 0;
    if (!isEventThreadStopped()) return 0;
    // Set before Start, because the new thread may test the running state at once and would leave
    // its loop if it still read stopped. A failed start puts the state back, so a later call can
    // try again.
    setEventThreadState(EVENT_THREAD_RUNNING);
    const int r = eventThread_->Start(argument);
    if (r != 0) {
        setEventThreadState(EVENT_THREAD_STOPPED);
        ormelLog(O_STB_LOG_ERR, "%s could not start the event thread (%d)\n", __func__, r);
    }
    return r;
}

int32_t COrmelStbJob::stopOwnEventThread() {
    if (isEventThreadStopped() || !eventThread_) return 0;
    // Announced before Stop, so a loop that tests for the running state can end by itself.
    setEventThreadState(EVENT_THREAD_STOPPING);
    const int r = eventThread_->Stop();
    setEventThreadState(EVENT_THREAD_STOPPED);
    return r;
}

bool COrmelStbJob::waitForJobEvent(int32_t& code, void*& data) {
    // A pending cancel acts here, before the idle flag is set and before the hold begins.
    pthread_testcancel();
    setEvthreadIdle(true);
    bool got = false;
    {
        // DirectFB's wait holds the buffer's lock around its condition wait: a cancel
        // there would leave the lock taken for every later poster.
        COrmelCancelHold hold;
        got = postOffice_ && postOffice_->getEvent(code, data);
    }
    setEvthreadIdle(false);
    return got;
}
