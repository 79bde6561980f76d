#include "ormelStbRecordJob.h"

#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbLog.h"
#include "ormelStbMediaPath.h"
#include "ormelStbPelkoWrapperInterface.h"

COrmelStbRecordJob::COrmelStbRecordJob(Command command) : COrmelStbJob(command) {
    COrmelStb* stb = COrmelStb::runTime.load();
    recordPelko_ = stb ? stb->getPelkoWrapper() : nullptr;
}

COrmelStbRecordJob::~COrmelStbRecordJob() {
    if (recordHandle_ && recordPelko_) recordPelko_->pelkoStopRecording(recordHandle_);
    recordHandle_ = 0;
    borrowJobVideo(nullptr);
}

int32_t COrmelStbRecordJob::process(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) {
    recordHandle_ = 0;
    ormelLog(O_STB_LOG_TRC, " %s ENTER \n", __func__);
    const int32_t r = startRecording(record, params);
    if (r != 0) {
        setJobStatus(JOB_STOPPED_WITH_ERROR);
        return r;
    }
    setJobStatus(JOB_RUNNING);
    return 0;
}

int32_t COrmelStbRecordJob::startRecording(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) {
    // The name and directory come from the GUI: only a plain name under the media root.
    std::string base, extension;
    if (!ormel::media::recordingBase(record->getRecordDirectory(), record->getRecordFilename(), base, extension))
        return O_STB_BAD_PARAMETER;
    if (extension != "ts") {
        ormelLog(O_STB_LOG_ERR, " %s Unknown Extension %s, No recording handler defined %s\n", __func__,
                 extension.c_str(), base.c_str());
        return O_STB_BAD_PARAMETER;
    }
    COrmelStbServiceParams* p = params ? params : getServiceParams();
    ormelLog(O_STB_LOG_TRC, "%s %s video=%d/%u audio=%d/%u pcr=%d ttx=%d sub=%d\n", __func__, base.c_str(),
             p->getVideoPID(), p->getVideoType(), p->getAudioPID(), p->getAudioType(), p->getPcrPID(),
             p->getTeletextPID(), p->getSubtitlePID());
    if (recordPelko_)
        recordHandle_ = recordPelko_->pelkoStartRecording(base.c_str(), 0, p, reinterpret_cast<void*>(intptr_t(getJobID())));
    if (!recordHandle_) {
        ormelLog(O_STB_LOG_ERR, " %s  ERROR=%d\n", __func__, O_STB_BAD_PARAMETER);
        return O_STB_BAD_PARAMETER;
    }
    const std::string pidFile = base + ".pid";
    if (const int32_t r = p->toFile(pidFile.c_str())) {
        ormelLog(O_STB_LOG_ERR, " %s  ERROR=%d\n", __func__, r);
        return r;
    }
    COrmelStb* stb = COrmelStb::runTime.load();
    borrowJobVideo(stb ? stb->getTVjobVideoManager() : nullptr);
    setJobStatus(JOB_RUNNING);
    return 0;
}

bool COrmelStbRecordJob::stopRecording() {
    if (!recordHandle_) return true;
    if (!recordPelko_ || !recordPelko_->pelkoStopRecording(recordHandle_)) return false;
    recordHandle_ = 0;
    return true;
}

int32_t COrmelStbRecordJob::stop() {
    const int32_t errorCode = getCommandData()->getErrorCode();
    // Only a job that ran says it stopped: a second stop, or the stop of a failed
    // start, tells the GUI nothing new.
    const bool wasStopped = getJobStatus() != JOB_RUNNING && getJobStatus() != JOB_PAUSED;
    const bool stopped = stopRecording();
    if (!stopped) ormelLog(O_STB_LOG_ERR, " %s stop failed \n", __func__);
    setJobStatus(JOB_STOPPED);
    borrowJobVideo(nullptr);
    if (errorCode == 0 && !wasStopped) notifyQt(getJobID(), O_STB_JOB_STOPPED);
    // The recording is on the disk already: the recorder flushes each of its files as it
    // closes them in the stop. A sync of every file system on top would only hold
    // "STBmain", with the GUI's requests behind it, for what others write (seconds on a
    // busy system: long enough for the GUI's stream-status watch to end the application).
    startSIvraScan();
    return stopped ? 0 : O_STB_BAD_PARAMETER;
}

// ---------------------------------------------------------------------------------------
// Time-shift

COrmelStbTimeShiftJob::COrmelStbTimeShiftJob(Command command)
    : COrmelStbJob(command), COrmelStbRecordJob(command), COrmelStbPlaybackJob(command) {
    ormelLog(O_STB_LOG_TRC, "%s ENTER\n", __func__);
}

COrmelStbTimeShiftJob::~COrmelStbTimeShiftJob() {
    if (getJobStatus() != JOB_STOPPED) COrmelStbTimeShiftJob::stop();
}

int32_t COrmelStbTimeShiftJob::process(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) {
    ormelLog(O_STB_LOG_TRC, " %s ENTER job, timeshoft valeu is %d \n", __func__, record->getVideoTimeShift());
    timeshift_ = true;
    const int32_t r = startTimeshift(record, params);
    if (r != 0) {
        setJobStatus(JOB_STOPPED_WITH_ERROR);
        return r;
    }
    setJobStatus(JOB_RUNNING);
    return 0;
}

int32_t COrmelStbTimeShiftJob::startTimeshift(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) {
    int32_t r = startRecording(record, params);
    if (r == 0) {
        // The playback part has its own video control; the borrowed one is not needed.
        borrowJobVideo(nullptr);
        r = startPlayback(record);
    }
    return r;
}

bool COrmelStbTimeShiftJob::stopTimeshift() {
    ormelLog(O_STB_LOG_TRC, " %s ENTER \n", __func__);
    stopRecording();
    stopPlayback();
    return true;
}

int32_t COrmelStbTimeShiftJob::stop() {
    const int32_t errorCode = getCommandData()->getErrorCode();
    const bool wasStopped = getJobStatus() != JOB_RUNNING && getJobStatus() != JOB_PAUSED;
    stopTimeshift();
    setJobStatus(JOB_STOPPED);
    if (errorCode == 0 && !wasStopped) notifyQt(getJobID(), O_STB_JOB_STOPPED);
    startSIvraScan();
    return 0;
}

int32_t COrmelStbTimeShiftJob::getMediaPosition(int32_t& toStart, int32_t& toEnd) {
    return dataMediaPosition(toStart, toEnd, true, recordHandle_);
}

int32_t COrmelStbTimeShiftJob::seekInRecord(COrmelStbShowChannelData* record) {
    return seekInData(record, true, recordHandle_);
}
