/*
 * Holds the state and steps that different kinds of job share: picture events, output polling,
 * parameter copies, calls passed on to the video control or tuner manager, and the post office's
 * life cycle. Picture events do not move the output themselves; they lower the screen output flag,
 * and a later pollPictureOutput does the work and raises it again. Flags crossing threads are
 * atomics, while the previous stream attributes are changed only through a pending reset. Most
 * forwarding calls answer 0 when their target is absent, so 0 can also mean that nothing was done.
 */
#include "ormelStbJob.h"

#include <chrono>

#include "clock/clock.h"
#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbDvbInterface.h"
#include "ormelStbLog.h"
#include "ormelStbPelkoWrapperInterface.h"

std::atomic<int> COrmelStbJob::evthreadIdleLimitMs_{2000};

bool COrmelStbJob::handlePictureEvent(int32_t code, void* data, bool& wssChanged, const char* thread) {
    COrmelStbVideoInterface* video = getJobVideo();
    if (!video) return false;
    switch (code) {
    case O_STB_VIDEO_STREAM_CHANGE:
        // The stream's size, aspect or AFD changed: its output window is applied again,
        // also when the first check after the start saw the attributes of the stream before.
    case O_STB_VIDEO_STARTED:
        video->videoStarted(true);
        // False means the output still has to be brought up to date: pollPictureOutput returns
        // early while this flag is true.
        setScreenOutputStatus(false);
        return true;
    case O_STB_VIDEO_START_FAILED:
        ormelLog(O_STB_LOG_ERR, "%s video start failed\n", thread);
        return true;
    case O_STB_AUDIO_STARTED:
        video->audioStarted(true);
        return true;
    case O_STB_WSS_ASPECT_CHANGE: {
        // The same aspect again leaves a change not yet applied pending.
        const int aspect = int(reinterpret_cast<intptr_t>(data));
        if (aspect != video->getCurrentWSSaspect()) {
            video->setCurrentWSSaspect(aspect);
            setScreenOutputStatus(false);
            // Only ever raised here. The caller keeps the flag between calls, and
            // pollPictureOutput lowers it once it acts on the change.
            wssChanged = true;
        }
        return true;
    }
    default:
        return false;
    }
}

bool COrmelStbJob::isDecoderStartNews(int32_t code) {
    return code == O_STB_VIDEO_STARTED || code == O_STB_VIDEO_STREAM_CHANGE || code == O_STB_AUDIO_STARTED ||
           code == O_STB_MEDIA_AUDIO_STARTED || code == O_STB_MEDIA_VIDEO_STARTED;
}

bool COrmelStbJob::takesStartNews(int32_t code) const { return takesStartNewsIn(code, jobStatus_.load()); }

bool COrmelStbJob::takesStartNewsIn(int32_t code, int32_t status) const {
    // With JOB_STOPPED, an audio start passes; with JOB_RUNNING it passes here only if a stream
    // change is waiting, though takesEvent has by then accepted it on the status alone. JOB_PAUSED
    // refuses it in both.
    return isDecoderStartNews(code) && status != JOB_PAUSED && (status != JOB_RUNNING || streamChangeWaiting());
}

bool COrmelStbJob::takesEvent(int32_t code) const {
    // The status is read once: the start sets it running meanwhile, and a news read as
    // "not running" first and as "running, no change waiting" next was dropped.
    const int32_t status = jobStatus_.load();
    return status == JOB_RUNNING || takesStartNewsIn(code, status);
}

void COrmelStbJob::pollPictureOutput(COrmelStbPelkoWrapperInterface* wrapper, uint8_t device, bool& wssChanged,
                                     const char* thread) {
    // Taken before the early returns, so a requested reset is applied even by a poll that compares
    // nothing.
    takeStreamPrevReset();
    COrmelStbVideoInterface* video = getJobVideo();
    if (!video || !wrapper || hasScreenOutputChanged() || !video->isVideoStarted()) return;
    const bool attributesChanged = wrapper->haveStreamAttributesChanged(device, prevStreamWidth_, prevStreamHeight_,
                                                                        prevStreamAspect_, prevStreamAfd_);
    if (!attributesChanged && !wssChanged) {
        // Nothing differs, so the current placing is recorded as the last one and later polls stop
        // at the check above until an event lowers the flag.
        wrapper->setLastVideoPosition(device);
        setScreenOutputStatus(true);
        return;
    }
    ormelLog(O_STB_LOG_INF, "Thread (%s) video stream changed \n", thread);
    // Lowered before the work starts, so one aspect change triggers one pass.
    wssChanged = false;
    bool changed = false;
    video->processVideoStreamChange(changed);
    // Applying the last position again waits for two vertical syncs, and the channel
    // change that cut the placing short waits for this thread before it starts the new
    // decoders: long enough to miss the new stream's first picture.
    if (!changed && streamChangeWaiting()) return;
    // If changed came back false the flag stays down, and the next poll examines the stream again
    // instead of treating the output as settled.
    setScreenOutputStatus(changed);
    wrapper->setLastVideoPosition(device);
    wrapper->pelkoVideoShowDevice(device);
}

COrmelStbJob::COrmelStbJob(Command command) : command_(command) {
    ormelLog(O_STB_LOG_TRC, " %s create job for command %d \n", __func__, int(command));
    resetStreamPrevParameters();
}

COrmelStbJob::~COrmelStbJob() {
    // The derived part is already destroyed here, so a virtual stopEventThread would reach only
    // the base version. The event thread must have ended earlier, as it uses both objects released
    // below.
    postOffice_.reset();
    jobVideo_.reset();
}

void COrmelStbJob::resetStreamPrevParameters() { streamPrevResetPending_.store(true); }

void COrmelStbJob::takeStreamPrevReset() {
    // Reads and clears in one step, so a request arriving just afterwards stays pending for the
    // next poll. The values set below equal the members' initial ones, which makes the next
    // comparison start as in a new job.
    if (!streamPrevResetPending_.exchange(false)) return;
    prevStreamWidth_ = 0;
    prevStreamHeight_ = 0;
    prevStreamAfd_ = -1;
    prevStreamAspect_ = 1.0f;
}

void COrmelStbJob::storeParams(const COrmelStbShowChannelData* record, const COrmelStbServiceParams* params) {
    // Logged before the copy, while commandData_ still holds the previous channel.
    ormelLog(O_STB_LOG_TRC, "COrmelStbJob::storeParams() newChannel=%d prevChannel=%d\n",
             record ? record->getChannel() : 0, commandData_.getChannel());
    commandData_.copy(record);
    serviceParams_.copy(params);
    // Without a record the job keeps its tuner and job ID.
    if (record) {
        tuner_ = record->getTuner();
        jobID_ = record->getJobID();
    }
}

COrmelVideoProvider* COrmelStbJob::getVideoProvider() {
    COrmelStbVideoInterface* video = getJobVideo();
    return video ? video->getVideoProvider() : nullptr;
}

int32_t COrmelStbJob::changeScreenResolution(KvQSTBOutputInterface::Resolution resolution, bool changeOutput) {
    // Video provider event processing is off for the duration of the change. It is switched on
    // afterwards whatever the result, and also if it was off before the call.
    setVpEventProcessingStatus(false);
    COrmelStbVideoInterface* video = getJobVideo();
    const int32_t r = video ? video->changeScreenResolution(resolution, changeOutput) : 0;
    setVpEventProcessingStatus(true);
    return r;
}

int32_t COrmelStbJob::changeAutoScale(KvQSTBOutputInterface::VideoMode mode) {
    COrmelStbVideoInterface* video = getJobVideo();
    return video ? video->changeAutoScale(mode, true) : 0;
}

int32_t COrmelStbJob::changeAspectRatio(KvQSTBOutputInterface::Ratio ratio) {
    COrmelStbVideoInterface* video = getJobVideo();
    return video ? video->changeAspectRatio(ratio, false) : 0;
}

int32_t COrmelStbJob::getVideoStatus() {
    COrmelStbVideoInterface* video = getJobVideo();
    return video ? video->getVideoStatus(&commandData_) : 0;
}

int32_t COrmelStbJob::restartCurrentAudio(COrmelStbShowChannelData* record) {
    COrmelStbVideoInterface* video = getJobVideo();
    // A job on channel 5 given a record for channel 7 answers 0 and leaves its audio alone.
    if (isPlaybackJob() || !video || !record || commandData_.getChannel() != record->getChannel()) return 0;
    const int32_t r = video->checkAndRestartChannelAudio(pelkoDeviceNr_, record, &serviceParams_);
    // The audio identifiers are copied only after success, so a failed restart leaves commandData_
    // describing the audio the job had before.
    if (r == 0) {
        commandData_.setAudioPID(record->getAudioPID());
        commandData_.setAudioCaPID(record->getAudioCaPID());
        commandData_.setAudioCaSysID(record->getAudioCaSysID());
    }
    return r;
}

namespace {
// Looked up anew on each call, because the core object may not exist; callers must handle null.
COrmelStbDvbInterface* tunerManager() {
    COrmelStb* stb = COrmelStb::runTime.load();
    return stb ? stb->getDVB() : nullptr;
}
}  // namespace

int32_t COrmelStbJob::startSIvraScan() {
    COrmelStbDvbInterface* dvb = tunerManager();
    return sivraInvolved_ && dvb ? dvb->startSIvraScan(tuner_) : 0;
}

int32_t COrmelStbJob::stopSIvraScan() {
    COrmelStbDvbInterface* dvb = tunerManager();
    return sivraInvolved_ && dvb ? dvb->stopSIvraScan(tuner_) : 0;
}

int32_t COrmelStbJob::restartSIvraScan() {
    COrmelStbDvbInterface* dvb = tunerManager();
    // Unlike start and stop, this also passes commandData_, so the wanted record must be stored
    // before the call.
    return sivraInvolved_ && dvb ? dvb->restartSIvraScan(tuner_, &commandData_) : 0;
}

int32_t COrmelStbJob::notifyQt(int32_t jobID, int32_t code) {
    ormelLog(O_STB_LOG_INF, "%s, id %x, m %x \n", __func__, unsigned(jobID), unsigned(code));
    COrmelStb* stb = COrmelStb::runTime.load();
    // A dropped notice also answers 0, so callers cannot tell whether it was delivered.
    if (!stb || stb->isStopActive()) return 0;
    stb->messageToPostOffice(code, jobID);
    return 0;
}

int32_t COrmelStbJob::preparePostOffice(int32_t waitMs) {
    // A second call answers 0 even if the first failed, and ignores its waitMs. After
    // closePostOffice the next call reaches create again, which keeps an existing buffer but takes
    // the new wait time.
    if (postOfficePrepared_) return 0;
    setEventThreadState(EVENT_THREAD_STOPPED);
    const int32_t r = postOffice_ ? postOffice_->create(waitMs) : O_STB_EVENT_BUFFER_ERROR;
    postOfficePrepared_ = true;
    return r;
}

IDirectFBEventBuffer* COrmelStbJob::getEventBuffer() {
    // Null until eventThread_ is set, even when the buffer already exists; createWithEventThread
    // creates the buffer first and sets the thread afterwards.
    if (!eventThread_ || !postOffice_) return nullptr;
    return postOffice_->getEventBuffer();
}

int32_t COrmelStbJob::closePostOffice() {
    ormelLog(O_STB_LOG_TRC, "%s ENTER\n", __func__);
    if (!postOfficePrepared_) return 0;
    // Emptied event by event: each pending event owns a block that a plain reset would leak.
    if (postOffice_) postOffice_->discardEvents();
    const int32_t r = stopEventThread();
    // Cleared even if stopping the thread failed; the error is still returned. The buffer itself
    // lives on until the post office is destroyed.
    postOfficePrepared_ = false;
    return r;
}

bool COrmelStbJob::waitEvthreadIdle() {
    stb::clock::Clock& clock = stb::clock::boxClock();
    const auto deadline = clock.monotonic() + std::chrono::milliseconds(evthreadIdleLimitMs_.load());
    // The flag is tested before the deadline, so a thread already idle gives true even with a
    // limit of 0. With a limit of 2000 and the clock at 10000 ms, waiting ends at 12000 ms. True
    // describes one moment only: the thread may take an event right after.
    while (!evthreadIdle_.load()) {
        if (clock.monotonic() >= deadline) {
            ormelLog(O_STB_LOG_ERR, "%s: event thread of job %d not idle in time\n", __func__, jobID_);
            return false;
        }
        // Every millisecond: a channel change waits here before it tunes.
        clock.sleepFor(std::chrono::milliseconds(1));
    }
    return true;
}
