/*
 * Plays the file named by the GUI in one of two ways, and isTSMedia decides which: a recording
 * runs on a wrapper handle, another file on a COrmelStbPVR object. process starts one of them and
 * sets the job status; pause, resume, seek, position and stop make the same choice again. Starting
 * also brings up the event thread, which follows decoder events beside the job and can restart the
 * decoders of a recording. The two sides share the play handle, the last speed and the job status.
 * The time-shift job reuses the recording half with its own process and stop.
 */
#include "ormelStbPlaybackJob.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbLog.h"
#include "ormelStbMediaPath.h"
#include "ormelStbPelkoWrapperInterface.h"

COrmelPlaybackEventThread::COrmelPlaybackEventThread(COrmelStbPlaybackJob* job) : COrmelThread(job) {}

void COrmelPlaybackEventThread::Execute(void* argument) {
    // The cast holds because the constructor accepts nothing but a COrmelStbPlaybackJob.
    static_cast<COrmelStbPlaybackJob*>(owner_)->eventThread(argument);
}

namespace {
COrmelStb* controller() { return COrmelStb::runTime.load(); }
}  // namespace

// COrmelStbJob is a virtual base, so in a time-shift job this initializer is skipped and the most
// derived class passes the command.
COrmelStbPlaybackJob::COrmelStbPlaybackJob(Command command) : COrmelStbJob(command) {
    COrmelStb* stb = controller();
    pelko_ = stb ? stb->getPelkoWrapper() : nullptr;
    ormelLog(O_STB_LOG_TRC, "%s ENTER, ppelko pointer at %p\n", __func__, static_cast<void*>(pelko_));
    setScreenOutputStatus(false);
    makePostOffice();
}

COrmelStbPlaybackJob::~COrmelStbPlaybackJob() {
    ormelLog(O_STB_LOG_TRC, "%s ENTER playback handle is %u\n", __func__, playHandle_);
    // JOB_STOPPED_WITH_ERROR also gets here, so whatever a failed start left behind is released by
    // stop.
    if (getJobStatus() != JOB_STOPPED) {
        ormelLog(O_STB_LOG_TRC, " %s stop running job \n", __func__);
        COrmelStbPlaybackJob::stop();
    }
    // After a stop these steps find the flag false, the handle 0 and no player, and do nothing.
    // They count when the status already said stopped while something was still held.
    if (paused_.exchange(false) && controller()) controller()->restoreCurrentSoundVolume();
    if (playHandle_ && pelko_) {
        pelko_->pelkoStopPlayback(playHandle_);
        pelko_->pelkoExitPVR(0);
        playHandle_ = 0;
    }
    stopMediaPlayback();
    closePostOffice();  // the thread must be gone before its object
    thread_.reset();
    eventThread_ = nullptr;
}

int32_t COrmelStbPlaybackJob::create() { return createWithEventThread(thread_, this); }

int32_t COrmelStbPlaybackJob::startEventThread(void* argument) { return startOwnEventThread(argument); }

int32_t COrmelStbPlaybackJob::stopEventThread() { return stopOwnEventThread(); }

int32_t COrmelStbPlaybackJob::process(COrmelStbShowChannelData* record, COrmelStbServiceParams*) {
    // The time-shift job has its own process that sets this to true and calls startPlayback
    // directly, so the reset must stay here and not move into startPlayback.
    timeshift_ = false;
    paused_.store(false);
    ormelLog(O_STB_LOG_TRC, " %s ENTER  pdata %p, pservice %p \n", __func__, static_cast<void*>(record), nullptr);
    const int32_t r = isTSMedia() ? startPlayback(record) : startMediaPlayback(record);
    if (r != 0) {
        setJobStatus(JOB_STOPPED_WITH_ERROR);
        return r;
    }
    setJobStatus(JOB_RUNNING);
    return 0;
}

int32_t COrmelStbPlaybackJob::startPlayback(COrmelStbShowChannelData* record) {
    // Cleared before the first check, so that after an early return the stop code sees no handle
    // and leaves the wrapper alone.
    playHandle_ = 0;
    std::string base, extension;
    if (!ormel::media::recordingBase(record->getRecordDirectory(), record->getRecordFilename(), base, extension))
        return O_STB_BAD_PARAMETER;
    // The comparison is exact: "TS" in capitals is refused.
    if (extension != "ts") {
        ormelLog(O_STB_LOG_ERR, " %s Unknown Extension %s, No Playback handler defined %s\n", __func__,
                 extension.c_str(), base.c_str());
        return O_STB_UNSUPPORTED_MEDIA;
    }
    const std::string pidFile = base + ".pid";
    // For "/media/disk/a.ts" this reads "/media/disk/a.pid", which the record job wrote from the
    // same base. The PIDs go into the job's own service parameters, which restartDecoders uses
    // again later.
    if (getServiceParams()->fromFile(pidFile.c_str()) != 0) {
        ormelLog(O_STB_LOG_ERR, " %s Cannot convert %s file to service class\n", __func__, pidFile.c_str());
        return O_STB_PARAMETER_FILE_FAILURE;
    }
    if (!pelko_ || !pelko_->pelkoWatchFromDvr(getServiceParams(), 0)) {
        ormelLog(O_STB_LOG_ERR, " %s Cannot reroute directfb to playback\n", __func__);
        return O_STB_BAD_PARAMETER;
    }
    // The event thread is up before playback starts, so the loop is there for the events the start
    // sets off. The wrapper is already switched to playback by now, so a failure here has to
    // switch it back.
    if (const int32_t r = create()) {
        pelko_->pelkoExitPVR(0);
        return r;
    }
    ormelLog(O_STB_LOG_TRC, " %s Job ID is %x, playback_mode_timeshift is %d \n", __func__, unsigned(getJobID()),
             int(timeshift_));
    // The job ID itself travels as the pointer's value; it is not an address and must not be
    // dereferenced.
    void* user = reinterpret_cast<void*>(intptr_t(getJobID()));
    playHandle_ = timeshift_ ? pelko_->pelkoStartPlaybackTimeshift(0, base.c_str(), user)
                             : pelko_->pelkoStartPlaybackRecording(0, base.c_str(), user);
    if (playHandle_) return 0;
    ormelLog(O_STB_LOG_ERR, " %s Cannot start pelko playback\n", __func__);
    // The decoders go back to live and the thread ends: nothing of the start stays.
    pelko_->pelkoExitPVR(0);
    closePostOffice();
    return O_STB_BAD_PARAMETER;
}

int32_t COrmelStbPlaybackJob::startMediaPlayback(COrmelStbShowChannelData* record) {
    if (!ormel::media::isAllowedMediaFile(record->getRecordDirectory(), record->getRecordFilename()))
        return O_STB_BAD_PARAMETER;
    if (!ormel::media::isRegularMediaFile(record->getRecordDirectory(), record->getRecordFilename()))
        return O_STB_FILE_OPEN_FAILURE;
    if (const int32_t r = create()) return r;
    player_ = std::make_unique<COrmelStbPVR>();
    // When this fails, the player and the event thread stay until stop or the destructor releases
    // them.
    return player_->startPVR(record->getRecordDirectory(), record->getRecordFilename());
}

int32_t COrmelStbPlaybackJob::pauseJob() {
    ormelLog(O_STB_LOG_TRC, " %s ENTER \n", __func__);
    int32_t r = 0;
    if (isTSMedia()) {
        // A missing wrapper yields the wanted speed, so nothing is logged. A differing answer is
        // only logged, and speed_ records the request.
        const int speed = pelko_ ? pelko_->pelkoPlaySetSpeed(playHandle_, 0) : 0;
        speed_ = 0;
        if (speed != 0) ormelLog(O_STB_LOG_TRC, " %s returned speed is %d \n", __func__, speed);
    } else if (player_) {
        r = player_->pauseAV();
    }
    // exchange returns the old flag, so a second pause does not turn the volume down again; resume
    // and the stop paths restore it only if this flag was set.
    if (!paused_.exchange(true) && controller()) controller()->setSoundVolumeDown();
    return r;
}

int32_t COrmelStbPlaybackJob::resumeJob() {
    ormelLog(O_STB_LOG_TRC, " %s ENTER \n", __func__);
    int32_t r = 0;
    if (isTSMedia()) {
        const int speed = pelko_ ? pelko_->pelkoPlaySetSpeed(playHandle_, 1000) : 1000;
        // Resuming means normal speed: a trick speed that was set before the pause is not taken up
        // again.
        speed_ = 1000;
        if (speed != 1000) ormelLog(O_STB_LOG_TRC, " %s returned speed is %d \n", __func__, speed);
    } else if (player_) {
        r = player_->resumeAV();
    }
    if (paused_.exchange(false) && controller()) controller()->restoreCurrentSoundVolume();
    return r;
}

int32_t COrmelStbPlaybackJob::seekInRecord(COrmelStbShowChannelData* record) { return seekInData(record, false, 0); }

int32_t COrmelStbPlaybackJob::getMediaPosition(int32_t& toStart, int32_t& toEnd) {
    return dataMediaPosition(toStart, toEnd, false, 0);
}

int32_t COrmelStbPlaybackJob::dataMediaPosition(int32_t& toStart, int32_t& toEnd, bool timeshift,
                                                unsigned int recordHandle) {
    if (isTSMedia()) {
        int position = 0, remaining = 0;
        if (pelko_) pelko_->pelkoGetPlayhandleTimes(playHandle_, &position, &remaining);
        toStart = position;
        toEnd = remaining;
        // In time-shift the end is that of the growing recording: with 600 recorded and a position
        // of 200, 400 remain.
        if (timeshift && pelko_) toEnd = pelko_->pelkoGetRechandleTime(recordHandle) - position;
    } else if (player_) {
        // The player's error code is dropped. With no player at all the outputs stay untouched, so
        // callers should set them beforehand, as seekInData does.
        player_->pvrGetMediaPosition(toStart, toEnd);
    }
    ormelLog(O_STB_LOG_TRC, "%s: tostart = %d, toend = %d\n", __func__, toStart, toEnd);
    return 0;
}

int32_t COrmelStbPlaybackJob::seekInData(COrmelStbShowChannelData* record, bool timeshift,
                                         unsigned int recordHandle) {
    int32_t position = 0, remaining = 0;
    dataMediaPosition(position, remaining, timeshift, recordHandle);
    // One number carries several requests. -1 goes to the beginning, and values from kSeekToEnd up
    // go near the end. What lies below is a speed factor while playing and a relative jump while
    // paused. -1 is tested first, so it is never a speed or a step back by one.
    const int32_t request = record->getVideoTimeShift();
    const bool paused = paused_.load();
    ormelLog(O_STB_LOG_TRC, "%s request=%d status=%d position=%d remaining=%d paused=%d\n", __func__, request,
             getJobStatus(), position, remaining, int(paused));
    int64_t newTime = 0;
    bool clamped = false;
    if (request == -1) {
        newTime = 0;
        clamped = true;
    } else if (request < kSeekToEnd && !paused) {
        // A speed while playing: thousandths of normal speed, negative backwards. A factor
        // too large for thousandths in 32 bits asks for the largest, which no player takes;
        // wrapped round it could read as a speed that plays.
        const int64_t thousandths =
            std::clamp<int64_t>(int64_t(request) * 1000, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
        if (isTSMedia()) {
            if (pelko_) pelko_->pelkoPlaySetSpeed(playHandle_, int(thousandths));
            speed_ = int(thousandths);  // one the player refuses is refused again at a restart
        } else if (pelko_) {
            // The media player takes the factor itself: a request of 2 is 2.0 here but 2000 for a
            // recording.
            pelko_->pelkoSetMediaSpeed(float(request));
        }
        return 0;
    } else if (request < kSeekToEnd) {
        // Paused at 100 with 50 remaining, a request of -30 gives 70. A request of 80 gives 180,
        // which lies past the end at 150 and is pulled back to 147 below.
        newTime = int64_t(position) + request;
    } else {
        newTime = int64_t(position) + remaining - 3;
        // At position 100, 11 remaining gives 108 and marks it clamped; 10 remaining gives 107
        // unmarked. With fewer than 3 remaining at position 0 the sum is negative, and the range
        // check below makes it 0.
        clamped = remaining >= 11;
    }
    // Sums are kept in 64 bits, so that a large request added to the position cannot overflow
    // before the range check.
    const int64_t end = int64_t(position) + remaining;
    if (newTime < 0) {
        newTime = 0;
        clamped = true;
    } else if (newTime > end) {
        newTime = end - 3;
        clamped = true;
    }
    ormelLog(O_STB_LOG_TRC, " %s newtime=%d\n", __func__, int(newTime));
    if (isTSMedia()) {
        // The sign carries the clamped mark to the wrapper: 147 reached by clamping is sent as
        // -147, an ordinary 147 as it is. The beginning is 0 either way.
        if (pelko_) pelko_->pelkoPlaySetTime(playHandle_, clamped ? -int(newTime) : int(newTime));
        speed_ = paused ? 0 : 1000;  // a jump plays on at normal speed, or stays paused
    } else if (pelko_) {
        pelko_->pelkoMediaSeek(double(newTime));
    }
    return 0;
}

int32_t COrmelStbPlaybackJob::stopPlayback() {
    ormelLog(O_STB_LOG_TRC, " %s ENTER \n", __func__);
    if (playHandle_ && pelko_) {
        pelko_->pelkoStopPlayback(playHandle_);
        pelko_->pelkoExitPVR(0);
        // Zeroed so that a later stop or the destructor does not end the same playback twice.
        playHandle_ = 0;
    }
    if (paused_.exchange(false) && controller()) controller()->restoreCurrentSoundVolume();
    // stop and the destructor call this again, so closePostOffice has to bear repeated calls.
    closePostOffice();
    return 0;
}

int32_t COrmelStbPlaybackJob::stopMediaPlayback() {
    if (!player_) return 0;
    // Reads the paused flag but leaves it set, because stop still needs it afterwards to decide
    // about the volume.
    if (!paused_.load()) player_->pauseAV();
    const int32_t r = player_->stopPVRplay();
    player_.reset();
    return r;
}

// Unlike pauseJob, this touches neither the paused flag nor the volume.
int32_t COrmelStbPlaybackJob::pauseMediaPlayback() { return player_ ? player_->pauseAV() : 0; }

int32_t COrmelStbPlaybackJob::resumeMediaPlayback() { return player_ ? player_->resumeAV() : 0; }

int32_t COrmelStbPlaybackJob::stop() {
    ormelLog(O_STB_LOG_TRC, " %s ENTER \n", __func__);
    int32_t r = 0;
    if (isTSMedia()) {
        r = stopPlayback();
    } else {
        r = stopMediaPlayback();
        if (paused_.exchange(false) && controller()) controller()->restoreCurrentSoundVolume();
    }
    // For a media file this is where the event thread ends; for a recording stopPlayback has done
    // it already. The status changes to stopped only after that, whatever the result in r.
    closePostOffice();
    ormelLog(O_STB_LOG_DMP, "%s O_STB_JOB_STOPPED\n", __func__);
    setJobStatus(JOB_STOPPED);
    return r;
}

// ---------------------------------------------------------------------------------------
// "PBEvent"

int32_t COrmelStbPlaybackJob::eventThread(void*) {
    COrmelStb* stb = controller();
    if (stb) stb->getUtilities().threadRename("PBEvent");
    ormelLog(O_STB_LOG_TRC, "Start thread %s \n", "PBEvent");
    // The state is the starter's: a stop that came before this line must be kept.
    bool wssChanged = false;
    while (isEventThreadRunning() && !(eventThread_ && eventThread_->stopRequested())) {
        int32_t code = 0;
        void* data = nullptr;
        // A turn without an accepted event does not end the loop; it still reaches the poll below.
        // wssChanged lives outside the loop because the event handler and the poll pass it on from
        // turn to turn.
        if (waitForJobEvent(code, data) && takesEvent(code) && getJobVideo()) {
            ormelLog(O_STB_LOG_INF, "%s got event %d\n", "PBEvent", code);
            // The restart is considered only for events the picture handler did not take.
            if (!handlePictureEvent(code, data, wssChanged, "PBEvent") &&
                (code == O_STB_DECODER_FATAL_ERROR || code == O_STB_AV_RESTART_REQUEST)) {
                // The DirectFB manager gave up on the provider (a burst of dropped pictures,
                // its events turned off): nothing more would be shown or told.
                ormelLog(O_STB_LOG_ERR, "%s: RESTART AV \n", "PBEvent");
                restartDecoders();
            }
        }
        if (getVpEventProcessingStatus() && isRunning()) pollPictureOutput(pelko_, 0, wssChanged, "PBEvent");
    }
    ormelLog(O_STB_LOG_TRC, "Thread (%s) EXIT \n", "PBEvent");
    return 0;
}

void COrmelStbPlaybackJob::restartDecoders() {
    if (!isTSMedia() || !pelko_ || playHandle_ == 0) return;
    int position = 0, remaining = 0;
    // Position and speed are fetched before the decoders are stopped, as both have to be given
    // back to the new ones.
    pelko_->pelkoGetPlayhandleTimes(playHandle_, &position, &remaining);
    const int speed = speed_;
    pelko_->stopCurrentlyRunningVideo(0);
    pelko_->restartCurrentlyRunningVideo(0, getServiceParams());
    // The new decoders start at the I picture of the position (a jump, which plays on at
    // normal speed or stays paused); a trick speed is then taken up again.
    pelko_->pelkoPlaySetTime(playHandle_, position);
    if (speed != 0 && speed != 1000) pelko_->pelkoPlaySetSpeed(playHandle_, speed);
}
