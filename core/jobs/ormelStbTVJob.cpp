#include "ormelStbTVJob.h"

#include <pthread.h>

#include <algorithm>

#include "clock/clock.h"
#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbDvbInterface.h"
#include "ormelStbLog.h"
#include "ormelStbPelkoWrapperInterface.h"
#include "ormelVideoProvider.h"

namespace {

COrmelStbPelkoWrapperInterface* pelko() {
    COrmelStb* stb = COrmelStb::runTime.load();
    return stb ? stb->getPelkoWrapper() : nullptr;
}

std::chrono::nanoseconds now() { return stb::clock::boxClock().monotonic(); }

// The new service's video filtered ahead of a start or change (before its waits), and let
// go when that ends however it ends: a start that took the filter over has it already, one
// that failed or threw leaves none behind.
class VideoPreparedAhead {
public:
    VideoPreparedAhead(COrmelStbVideoInterface* video, COrmelStbShowChannelData* record) : video_(video) {
        if (video_) video_->prepareChannelVideo(record);
    }
    ~VideoPreparedAhead() {
        if (video_) video_->dropPreparedVideo();
    }
    VideoPreparedAhead(const VideoPreparedAhead&) = delete;
    VideoPreparedAhead& operator=(const VideoPreparedAhead&) = delete;

private:
    COrmelStbVideoInterface* video_;
};

}  // namespace

COrmelTVEventThread::COrmelTVEventThread(COrmelStbTVJob* job) : COrmelThread(job) {}

void COrmelTVEventThread::Execute(void* argument) { static_cast<COrmelStbTVJob*>(owner_)->eventThread(argument); }

COrmelStbTVJob::COrmelStbTVJob(Command command) : COrmelStbJob(command) {
    createResult_ = create();
    setScreenOutputStatus(false);
}

COrmelStbTVJob::~COrmelStbTVJob() {
    if (getJobStatus() != JOB_STOPPED) {
        ormelLog(O_STB_LOG_TRC, " COrmelStbTVJob::~COrmelStbTVJob() stop running job \n");
        stop();
    } else {
        closePostOffice();
    }
    deleteLocal();
    closePostOffice();  // the thread must be gone before its object
    thread_.reset();
    eventThread_ = nullptr;
}

int32_t COrmelStbTVJob::create() {
    setChannelChangeStatus(false);
    // A job reused after its stop gets a new thread object (the old one has ended).
    eventThread_ = nullptr;
    thread_.reset();
    return createWithEventThread(thread_, this);
}

int32_t COrmelStbTVJob::startEventThread(void* argument) { return startOwnEventThread(argument); }

int32_t COrmelStbTVJob::stopEventThread() { return stopOwnEventThread(); }

void COrmelStbTVJob::resetLockMonitor(int32_t tuner) {
    COrmelStb* stb = COrmelStb::runTime.load();
    COrmelStbDvbInterface* dvb = stb ? stb->getDVB() : nullptr;
    if (!dvb) return;
    COrmelStbTunerInterface* t = dvb->getTunerInstance(tuner);  // throws 110 outside the tuners
    if (t && t->getSivraInstance()) t->getSivraInstance()->reset_signal_monitor();
}

int32_t COrmelStbTVJob::duringChannelChange(const std::function<int32_t()>& change) {
    setChannelChangeStatus(true);
    waitEvthreadIdle();
    freshRestartCount_.store(true);
    int32_t r = 0;
    try {
        r = change();
    } catch (...) {
        setChannelChangeStatus(false);
        throw;
    }
    setChannelChangeStatus(false);
    return r;
}

int32_t COrmelStbTVJob::startTV(COrmelStbShowChannelData* record) {
    setScreenOutputStatus(false);
    COrmelStbVideoInterface* video = getJobVideo();
    int32_t r;
    {
        const VideoPreparedAhead prepared(video, record);
        r = duringChannelChange([&] { return video->showChannelPelko(record, getCommandData()); });
    }
    resetLockMonitor(record->getTuner());
    return r;
}

int32_t COrmelStbTVJob::process(COrmelStbShowChannelData* record, COrmelStbServiceParams*) {
    // A job stopped to be reused has closed its post office: without its thread again
    // the events posted to it would pile up unread.
    if (createResult_ == 0 && !postOfficePrepared_) createResult_ = create();
    int32_t r = createResult_;
    if (r == 0 && !getJobVideo()) r = O_STB_ALLOCATION_FAILURE;
    if (r == 0) r = startTV(record);
    if (r != 0) {
        setJobStatus(JOB_STOPPED);
        return r;
    }
    storeParams(record, getTVstreamParameters());
    setJobStatus(JOB_RUNNING);
    return 0;
}

int32_t COrmelStbTVJob::restartCurrent(COrmelStbShowChannelData* record) {
    ormelLog(O_STB_LOG_TRC, "COrmelStbTVJob::restartCurrent() ENTER\n");
    record->setTuner(getTuner());
    if (record->getChannel() != getCommandData()->getChannel()) {
        // A channel stored without a frequency cannot be tuned: the change fails.
        COrmelStb* stb = COrmelStb::runTime.load();
        int32_t frequency = 0;
        const int32_t found =
            stb ? stb->getChannelFrequency(unsigned(record->getChannel()), frequency) : O_STB_DATABASE_FAILURE;
        if (found != 0) return found;
        if (frequency < 1) {
            ormelLog(O_STB_LOG_ERR, "%s channel %d has no frequency\n", __func__, record->getChannel());
            return O_STB_TUNE_FAILED;
        }
        // The tuner goes to the new multiplex now, not once the event thread is at rest
        // (it may be placing the last picture): the lock and the stream take their time
        // meanwhile. The change tunes the same again, which the engine takes as done.
        record->setFrequency(uint32_t(frequency));
        if (COrmelStbDvbInterface* dvb = stb->getDVB()) dvb->startTuningToFrequencyChannel(record);
    }
    // The event thread may be gliding the last stream's picture to its place (up to two
    // seconds of steps): that place is moot now, and the change must not wait for it. The
    // change's flag first, so that the thread then leaves the stream alone.
    setChannelChangeStatus(true);
    if (COrmelVideoProvider* provider = getVideoProvider()) provider->cutGlideShort();
    // The new video PID is filtered before the wait for the event thread: the lock of
    // another multiplex comes meanwhile, and with it the first picture the air sends.
    COrmelStbVideoInterface* video = getJobVideo();
    int32_t r;
    {
        const VideoPreparedAhead prepared(video, record);
        r = duringChannelChange([&] {
            COrmelStb* stb = COrmelStb::runTime.load();
            if (stb) stb->postInternalEvent(O_STB_RESET_WSS_AFD, nullptr);
            return video ? video->restartCurrent(record, getCommandData()) : O_STB_ALLOCATION_FAILURE;
        });
    }
    resetLockMonitor(getTuner());
    if (r == 0) storeParams(record, getTVstreamParameters());
    return r;
}

int32_t COrmelStbTVJob::restart(COrmelStbShowChannelData* record) {
    record->setTuner(getTuner());
    setJobID(record->getJobID());
    setCommandData(record);
    return 0;
}

int32_t COrmelStbTVJob::checkPIDsAndRestart() {
    const int32_t r = duringChannelChange([&] {
        return getJobVideo() ? getJobVideo()->checkPIDsAndRestartPelko(getTuner(), getCommandData()) : 0;
    });
    resetLockMonitor(getTuner());
    if (r == 0) {
        COrmelStbShowChannelData copy;
        copy.copy(getCommandData());
        storeParams(&copy, getTVstreamParameters());
    }
    return r;
}

int32_t COrmelStbTVJob::pauseTV() {
    const int32_t r = getJobVideo() ? getJobVideo()->pauseVideo() : 0;
    resetStreamPrevParameters();
    if (r == 0) setJobStatus(JOB_PAUSED);
    return r;
}

int32_t COrmelStbTVJob::resumeTV() {
    freshRestartCount_.store(true);
    const int32_t r = getJobVideo() ? getJobVideo()->resumeVideo(getCommandData()) : 0;
    if (r == 0) setJobStatus(JOB_RUNNING);
    return r;
}

int32_t COrmelStbTVJob::stopTV() {
    return getJobVideo() ? getJobVideo()->stopVideoPelko(uint8_t(getTuner()), 0, true) : 0;
}

int32_t COrmelStbTVJob::stop() {
    if (getJobStatus() == JOB_STOPPED) return 0;
    const int32_t errorCode = getCommandData()->getErrorCode();
    const int32_t r = stopTV();
    closePostOffice();
    if (errorCode == 0) notifyQt(getJobID(), O_STB_JOB_STOPPED);
    setJobStatus(JOB_STOPPED);
    return r;
}

void COrmelStbTVJob::deleteLocal() {
    if (isRunning()) stop();
}

COrmelStbServiceParams* COrmelStbTVJob::getTVstreamParameters() {
    return getJobVideo() ? getJobVideo()->getServiceParams() : nullptr;
}

// ---------------------------------------------------------------------------------------
// "TVEvent"

int32_t COrmelStbTVJob::eventThread(void*) {
    COrmelStb* stb = COrmelStb::runTime.load();
    if (stb) stb->getUtilities().threadRename("TVEvent");
    ormelLog(O_STB_LOG_TRC, "Start thread %s \n", "TVEvent");
    // The state is the starter's: a stop that came before this line must be kept.
    bool wssChanged = false;
    int noStreamCount = 0;
    while (isEventThreadRunning() && !(eventThread_ && eventThread_->stopRequested())) {
        int32_t code = 0;
        void* data = nullptr;
        const bool got = waitForJobEvent(code, data);
        if (freshRestartCount_.exchange(false)) {
            restarts_ = 0;
            restartPending_ = false;
            restartsGivenUp_ = false;
        }
        bool handled = true;
        if (got && takesStartNews(code)) {
            // Dropped, the video control would not know its stream started: no picture
            // placed, the first not shown.
            handlePictureEvent(code, data, wssChanged, "TVEvent");
            ormelLog(O_STB_LOG_INF, "%s Case processed %d during the change\n", "TVEvent", code);
            continue;
        }
        if (got && isRunning() && !isChannelChange()) {
            pthread_testcancel();
            bool nextPass = false;
            handled = handleEvent(code, data, wssChanged, nextPass);
            if (handled && !nextPass) ormelLog(O_STB_LOG_INF, "%s Case processed %d\n", "TVEvent", code);
            if (nextPass) continue;
        }
        if (!isRunning() || isChannelChange()) continue;
        runDueDecoderRestart();
        if (handled && getVpEventProcessingStatus()) pollDecoder(wssChanged, noStreamCount);
    }
    ormelLog(O_STB_LOG_TRC, "Thread (%s) EXIT \n", "TVEvent");
    return 0;
}

bool COrmelStbTVJob::handleEvent(int32_t code, void* data, bool& wssChanged, bool& nextPass) {
    COrmelStbVideoInterface* video = getJobVideo();
    COrmelStbPelkoWrapperInterface* wrapper = pelko();
    if (!video || !wrapper) return false;
    if (handlePictureEvent(code, data, wssChanged, "TVEvent")) return true;
    switch (code) {
    case O_STB_RESET_WSS_AFD:
        wrapper->pelkoResetAFDdevice(getPelkoDeviceNr());
        if (video->getCurrentWSSaspect() != 0) {
            video->setCurrentWSSaspect(0);
            setScreenOutputStatus(false);
            wssChanged = true;
        } else {
            wssChanged = false;
        }
        return true;
    case O_STB_FRONTEND_LOCK_LOST:
        wrapper->stopCurrentlyRunningVideo(getPelkoDeviceNr());
        restartPending_ = false;
        nextPass = true;
        return true;
    case O_STB_FRONTEND_LOCK_GOOD:
        wrapper->restartCurrentlyRunningVideo(getPelkoDeviceNr(), getTVstreamParameters());
        restarts_ = 0;
        restartPending_ = false;
        restartsGivenUp_ = false;
        nextPass = true;
        return true;
    case O_STB_DECODER_FATAL_ERROR:
        ormelLog(O_STB_LOG_ERR, "%s: RESTART error AV \n", "TVEvent");
        requestDecoderRestart();
        runDueDecoderRestart();
        nextPass = true;
        return true;
    case O_STB_AV_RESTART_REQUEST:
        ormelLog(O_STB_LOG_ERR, "%s: RESTART AV \n", "TVEvent");
        requestDecoderRestart();
        runDueDecoderRestart();
        nextPass = true;
        return true;
    default:
        return false;
    }
}

void COrmelStbTVJob::requestDecoderRestart() {
    if (restartsGivenUp_ || restartPending_) return;
    const auto t = now();
    if (restarts_ > 0 && t - lastRestart_ >= kRestartQuietSpell) restarts_ = 0;
    if (restarts_ >= kMaxDecoderRestarts) {
        // The decoders keep failing on this service: stop them and tell the GUI once,
        // rather than restarting them for ever.
        restartsGivenUp_ = true;
        if (COrmelStbPelkoWrapperInterface* wrapper = pelko()) wrapper->stopCurrentlyRunningVideo(getPelkoDeviceNr());
        ormelLog(O_STB_LOG_ERR, "%s: decoders failed %d times, giving up\n", "TVEvent", restarts_);
        notifyQt(getJobID(), O_STB_DECODER_FATAL_ERROR);
        return;
    }
    auto backoff = std::chrono::nanoseconds(0);
    if (restarts_ > 0) {
        backoff = kFirstRestartBackoff;
        for (int i = 1; i < restarts_ && backoff < kLongestRestartBackoff; ++i) backoff *= 2;
        backoff = std::min<std::chrono::nanoseconds>(backoff, kLongestRestartBackoff);
    }
    restartPending_ = true;
    restartDue_ = (restarts_ > 0 ? lastRestart_ : t) + backoff;
}

void COrmelStbTVJob::runDueDecoderRestart() {
    if (!restartPending_ || now() < restartDue_) return;
    restartPending_ = false;
    restartDecoders();
    ++restarts_;
    lastRestart_ = now();
}

void COrmelStbTVJob::restartDecoders() {
    COrmelStbPelkoWrapperInterface* wrapper = pelko();
    if (!wrapper) return;
    wrapper->stopCurrentlyRunningVideo(getPelkoDeviceNr());
    wrapper->restartCurrentlyRunningVideo(getPelkoDeviceNr(), getTVstreamParameters());
}

void COrmelStbTVJob::pollDecoder(bool& wssChanged, int& noStreamCount) {
    takeStreamPrevReset();
    COrmelStbVideoInterface* video = getJobVideo();
    COrmelStbPelkoWrapperInterface* wrapper = pelko();
    if (!video || !wrapper) return;
    const uint8_t device = getPelkoDeviceNr();
    if (!COrmelStbPelkoWrapperInterface::firstVideoStarted.load()) {
        if (!video->isVideoStarted()) return;
        if (!wrapper->pelkoIsStreamPresent(device)) {
            if (++noStreamCount > 60) {
                wrapper->pelkoVideoShowDevice(device);
                COrmelStbPelkoWrapperInterface::firstVideoStarted.store(true);
            }
            return;
        }
        bool changed = false;
        video->processVideoStreamChange(changed);
        // A channel change that waits for this thread cut the placing short: the new
        // stream is placed anew.
        if (!changed && isChannelChange()) return;
        setScreenOutputStatus(changed);
        if (changed) {
            COrmelStbPelkoWrapperInterface::firstVideoStarted.store(true);
            wrapper->pelkoClearMainScreen();
            wrapper->pelkoVideoShowDevice(device);
        }
        wrapper->haveStreamAttributesChanged(device, prevStreamWidth_, prevStreamHeight_, prevStreamAspect_,
                                             prevStreamAfd_);
        return;
    }
    pollPictureOutput(wrapper, device, wssChanged, "TVEvent");
}
