// Starting jobs: destination and tuner arbitration, the live-TV job paused under a
// recording of its channel, the channel scan's tune. All on "STBmain".
#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbCommand.h"
#include "ormelStbDvbInterface.h"
#include "ormelStbException.h"
#include "ormelStbJobManager.h"
#include "ormelStbLog.h"
#include "ormelStbTVJob.h"

using Cmd = KvQSTBCommandInterface;

namespace {

COrmelStb* controller() { return COrmelStb::runTime.load(); }

// False also when there is no controller. The callers read false as "the record names no tuner"
// and let the manager choose one.
bool validTuner(int32_t tuner) {
    COrmelStb* stb = controller();
    return stb ? stb->checkTuner(tuner) : false;
}

}  // namespace

// Equal priority is not enough to take a destination: against an occupant of priority 3, a record
// of priority 3 gets O_STB_DESTINATION_BUSY and one of priority 4 gets the occupant back. A record
// that ignores priority always gets it. Nothing is removed here; the caller decides whether to
// reuse or delete the occupant. Success with a null occupant means the destination is free.
int32_t COrmelStbJobManager::findDestinationForJob(COrmelStbShowChannelData* record, COrmelStbJob*& occupant) {
    occupant = nullptr;
    COrmelStbJob* job = findJobByDestination(record->getDestination());
    int32_t r = 0;
    if (job && !record->isIgnorePriority() && record->getPriority() <= job->getCommandData()->getPriority())
        r = O_STB_DESTINATION_BUSY;
    else
        occupant = job;
    ormelLog(O_STB_LOG_TRC, "%s EXIT pJob=%p ret=%d\n", __func__, static_cast<void*>(occupant), r);
    return r;
}

COrmelStbJob* COrmelStbJobManager::getJobWithLowerPriority(COrmelStbShowChannelData* record) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes the first job below the record's priority, not the lowest: for a record of priority 3
    // and listed priorities 2, 1 the job with 2 is chosen.
    if (!record->isIgnorePriority()) {
        for (COrmelStbJob* job : jobs_)
            if (job->getCommandData()->getPriority() < record->getPriority()) return job;
        return nullptr;
    }
    // When priority is ignored, the lowest job under 3 is preferred, the earlier one on a tie.
    // Priorities 2, 1, 4 give the job with 1; priorities 4, 5 have none under 3, so the one listed
    // last is given up. Null then means an empty list.
    COrmelStbJob* lowest = nullptr;
    for (COrmelStbJob* job : jobs_) {
        const int32_t p = job->getCommandData()->getPriority();
        if (p < 3 && (!lowest || p < lowest->getCommandData()->getPriority())) lowest = job;
    }
    if (!lowest && !jobs_.empty()) lowest = jobs_.back();
    return lowest;
}

// The record's frequency must be set before the call, as sharing is decided by comparing it. On
// success a non-null displaced is a job the caller has to remove or stop before the tuner can be
// used; this method only picks it.
int32_t COrmelStbJobManager::findTunerForJob(COrmelStbShowChannelData* record, COrmelStbJob*& displaced) {
    displaced = nullptr;
    if (validTuner(record->getTuner())) {
        COrmelStbJob* job = findJobByTuner(record->getTuner());
        if (!job) return 0;
        const COrmelStbShowChannelData* held = job->getCommandData();
        // One tuner can serve several jobs on the same frequency, provided they go to different
        // destinations. In that case nothing is displaced, whatever the priorities.
        if (held->getFrequency() == record->getFrequency() && held->getDestination() != record->getDestination()) {
            ormelLog(O_STB_LOG_TRC, " COrmelStbJobManager::findTunerForJob() this new job may also use this tuner\n");
            return 0;
        }
        ormelLog(O_STB_LOG_TRC, " COrmelStbJobManager::findTunerForJob() jobs can not work at the same time\n");
        // Priority must be strictly higher, as for destinations: on a tie the job holding the
        // tuner keeps it and the new one gets O_STB_NO_TUNER.
        if (held->getPriority() < record->getPriority() || record->isIgnorePriority()) {
            displaced = job;
            return 0;
        }
        return O_STB_NO_TUNER;
    }
    COrmelStb* stb = controller();
    COrmelStbDvbInterface* dvb = stb ? stb->getDVB() : nullptr;
    const int idle = dvb ? dvb->getIdleTuner() : -1;
    if (idle != -1) {
        // Written into the record because startNewJob copies the job's tuner from there.
        record->setTuner(idle);
        return 0;
    }
    displaced = getJobWithLowerPriority(record);
    return displaced ? 0 : O_STB_NO_TUNER;
}

int32_t COrmelStbJobManager::startNewJob(COrmelStbShowChannelData* record, Command code,
                                         COrmelStbServiceParams* params, int32_t pausedID) {
    COrmelStbJob* job = createStbJob(code);
    if (!job) return O_STB_BAD_PARAMETER;
    // The paused job's ID is set before the start, so that stopRunningJob can resume live TV if
    // the start fails.
    job->setPausedJobID(pausedID);
    job->setJobID(record->getJobID());
    job->setTuner(record->getTuner());
    job->setServiceParams(params);
    job->setMediaType(record->getMediaType());
    // The manager finds jobs by their record (destination, channel, priority); live TV
    // stores its own once its start succeeded, as it compares the old and the new one.
    if (!job->isTVJob()) job->setCommandData(record);
    int32_t r = 0;
    try {
        r = processHearingEvents(job, record, job->getServiceParams(), true);
    } catch (...) {
        // The job is not listed yet, but stopRunningJob still stops and deletes it and resumes the
        // live TV it had paused. processHearingEvents has already cleared startingJob_, so no
        // event can reach the deleted job.
        stopRunningJob(job);
        throw;
    }
    if (r != 0) {
        stopRunningJob(job);
        ormelLog(O_STB_LOG_ERR, " COrmelStbJobManager::startNewJob() could not start job for command %d (error=%d)\n",
                 int(code), r);
        return r;
    }
    return 0;
}

int32_t COrmelStbJobManager::processHearingEvents(COrmelStbJob* job, COrmelStbShowChannelData* record,
                                                  COrmelStbServiceParams* params, bool listWhenStarted) {
    setStartingJob(job);
    int32_t r = 0;
    try {
        // Runs without the list lock, so process() can itself lead to postInternalEvent without
        // deadlocking on mutex_.
        r = job->process(record, params);
    } catch (...) {
        // Must happen before the exception leaves: the caller deletes the job, and startingJob_
        // would otherwise point to freed memory at the next event.
        setStartingJob(nullptr);
        throw;
    }
    // Listed before it stops hearing as the one starting: no event falls between.
    if (r == 0 && listWhenStarted) addJobToList(job);
    setStartingJob(nullptr);
    return r;
}

int32_t COrmelStbJobManager::startNewFrontendJob(COrmelStbShowChannelData* record, Command code,
                                                 COrmelStbServiceParams* params, int32_t pausedID) {
    try {
        return startFrontendJob(record, code, params, pausedID);
    } catch (...) {
        ormelLog(O_STB_LOG_ERR, "%s  EXCEPTION on command=%d \n", __func__, int(code));
        throw;
    }
}

COrmelStbJob* COrmelStbJobManager::reusableOccupant(COrmelStbShowChannelData* record, Command code,
                                                    COrmelStbJob* occupant) {
    if (!occupant) return nullptr;
    // A record without a valid tuner accepts whichever one the occupant holds. If it names tuner 2
    // and the occupant has tuner 1, the occupant cannot be reused and is deleted; the caller must
    // then go by the returned pointer, as its own occupant pointer is dead.
    const bool sameTuner = !validTuner(record->getTuner()) || record->getTuner() == occupant->getTuner();
    if (occupant->getCommand() != code || !sameTuner) {
        removeJobFromList(occupant);
        return nullptr;
    }
    if (!validTuner(record->getTuner())) record->setTuner(occupant->getTuner());
    return occupant;
}

// Changes the record only on success; on failure its previous frequency stays.
int32_t COrmelStbJobManager::takeChannelFrequency(COrmelStbShowChannelData* record) {
    int32_t frequency = 0;
    COrmelStb* stb = controller();
    const int32_t r =
        stb ? stb->getChannelFrequency(unsigned(record->getChannel()), frequency) : O_STB_DATABASE_FAILURE;
    if (r != 0) return r;
    if (frequency <= 0) {
        // A channel stored without a frequency cannot be tuned: a failure, not a success
        // with nothing started.
        ormelLog(O_STB_LOG_ERR, "%s channel %d has no frequency\n", __func__, record->getChannel());
        return O_STB_TUNE_FAILED;
    }
    record->setFrequency(uint32_t(frequency));
    return 0;
}

int32_t COrmelStbJobManager::startFrontendJob(COrmelStbShowChannelData* record, Command code,
                                              COrmelStbServiceParams* params, int32_t pausedID) {
    COrmelStbJob* occupant = nullptr;
    if (const int32_t busy = findDestinationForJob(record, occupant)) return busy;
    // The order matters. The destination is settled first, so a busy one ends the attempt with
    // nothing removed. The frequency comes before the tuner search, which compares it. A reused
    // occupant skips that search, since it already holds its tuner.
    COrmelStbJob* reused = reusableOccupant(record, code, occupant);
    int32_t r = takeChannelFrequency(record);
    if (r == 0 && !reused) {
        // A tuner: free, shared on the multiplex, or taken from a job of lower priority; a
        // displaced job of the same kind is stopped and started anew with the record.
        COrmelStbJob* displaced = nullptr;
        if (const int32_t none = findTunerForJob(record, displaced)) return none;
        if (!displaced || displaced->getCommand() != code) {
            // Does nothing when no job was displaced. Otherwise the old job must be gone before
            // the new one starts, as it still holds the tuner.
            removeJobFromList(displaced);
            return startNewJob(record, code, params, pausedID);
        }
        reused = displaced;
        // If stopping fails, the start below is skipped and the job is removed at the end of the
        // method with that error.
        r = reused->stop();
    }
    if (r == 0) {
        ormelLog(O_STB_LOG_TRC, " COrmelStbJobManager::startNewFrontendJob() start job %p. In the List %d jobs. \n",
                 static_cast<void*>(reused), countJobs());
        reused->setPausedJobID(pausedID);
        // Stopped for its new start, it is not running: the events reach it as the one starting.
        r = processHearingEvents(reused, record, params, false);
    }
    // A reused job that failed is not left in the list half started. It is removed without
    // resuming live TV; startUnderLiveJob does that for the job it paused.
    if (r != 0 && reused && inList(reused)) {
        ormelLog(O_STB_LOG_TRC, "COrmelStbJobManager::startNewFrontendJob() could not reuse Job=%p Remove jobID=%d.\n",
                 static_cast<void*>(reused), reused->getJobID());
        removeJobFromList(reused);
    }
    return r;
}

bool COrmelStbJobManager::otherMultiplexOnHeldTuner(COrmelStbJob* job, COrmelStbShowChannelData* record) {
    COrmelStb* stb = controller();
    int32_t frequency = 0;
    if (!stb || stb->getChannelFrequency(unsigned(record->getChannel()), frequency) != 0 || frequency < 1)
        return false;  // the job's own change reports a channel it cannot tune
    const int32_t tuner = job->getTuner();
    const uint32_t hz = uint32_t(frequency);
    // The frequency was fetched before this search, so the controller is not called under the list
    // lock. With live TV and a recording both on tuner 0 and the recording at frequency 500, a
    // channel at 500 gives false and one at 600 gives true.
    return findIf([&](COrmelStbJob* other) {
               return other != job && other->getTuner() == tuner && other->getCommandData()->getFrequency() != hz;
           }) != nullptr;
}

// With no live-TV job on the record's destination a new one is started; a paused one is replaced;
// a different valid tuner goes through full arbitration; otherwise the running job just changes
// channel.
int32_t COrmelStbJobManager::startNewTVJob(COrmelStbShowChannelData* record, Command code) {
    COrmelStbJob* current = checkCurrentJob(code, record);
    int32_t r = 0;
    if (!current) {
        r = startNewFrontendJob(record, code, nullptr, 0);
    } else if (current->isPaused()) {
        removeJobFromList(current);
        // Cleared because the job is deleted, so the failure check at the end skips it.
        current = nullptr;
        r = startNewFrontendJob(record, code, nullptr, 0);
    } else if (validTuner(record->getTuner()) && record->getTuner() != current->getTuner()) {
        r = startNewFrontendJob(record, code, nullptr, 0);
    } else {
        // Another job on the tuner (a recording) holds it on its multiplex: a channel of
        // another multiplex cannot be had, and live TV stays as it is.
        if (otherMultiplexOnHeldTuner(current, record)) return O_STB_NO_TUNER;
        r = current->restartCurrent(record);
    }
    // Arbitration for another tuner may already have deleted current as the occupant; inList
    // settles that before anything is read through the pointer.
    if (r != 0 && current && inList(current)) {
        ormelLog(O_STB_LOG_TRC, "COrmelStbJobManager::startNewTVJob() could not reuse Job=%p Remove it.\n",
                 static_cast<void*>(current));
        removeJobFromList(current);
    }
    return r;
}

namespace {

int32_t startUnderLiveJob(COrmelStbJobManager& manager, COrmelStbShowChannelData* record,
                          KvQSTBCommandInterface::Command code, bool recording) {
    COrmelStbJob* live = manager.findTVjobByChannel(record->getChannel());
    if (live) {
        COrmelStbServiceParams params;
        // A copy, because the live-TV job can be displaced and deleted during the start while its
        // parameters are still needed.
        params.copy(live->getServiceParams());
        const bool wasPaused = live->isPaused();  // by a recording or time-shift running
        static_cast<COrmelStbTVJob*>(live)->pauseTV();
        destDimensions_t dims{};
        live->getCommandData()->getDimensions(&dims);
        record->setDimensions(&dims);
        record->setFrequency(live->getCommandData()->getFrequency());
        record->setImmediate(int32_t(live->getCommandData()->getDestination()));
        record->setRestart(false);
        // The ID is kept instead of the pointer for the same reason: after the start, live may no
        // longer exist and has to be looked up again.
        const int32_t liveID = live->getJobID();
        const int32_t r = manager.startNewFrontendJob(record, code, &params, liveID);
        // If live TV was already paused on entry, another job still relies on that pause, and this
        // failure must not undo it.
        if (r != 0 && !wasPaused) {
            // A job that started and failed resumed live TV when it was stopped; a start
            // that failed before it had a job (destination held, no tuner, the channel
            // not found) did not: live TV must not stay paused without a picture.
            COrmelStbJob* paused = manager.findJobByID(liveID);
            if (paused && paused->isTVJob() && paused->isPaused()) static_cast<COrmelStbTVJob*>(paused)->resumeTV();
        }
        return r;
    }
    if (recording) {
        record->setRestart(true);
        return manager.startNewFrontendJob(record, code, nullptr, 0);
    }
    COrmelStbServiceParams empty;
    return manager.startNewFrontendJob(record, code, &empty, 0);
}

}  // namespace

// The last argument matters only when no live TV shows the channel: a recording then sets the
// record's restart flag and passes no parameters, while a time-shift passes empty ones.
int32_t COrmelStbJobManager::startNewRecordJob(COrmelStbShowChannelData* record, Command code) {
    return startUnderLiveJob(*this, record, code, true);
}

int32_t COrmelStbJobManager::startNewTimeShiftJob(COrmelStbShowChannelData* record, Command code) {
    return startUnderLiveJob(*this, record, code, false);
}

int32_t COrmelStbJobManager::startNewMediaJob(COrmelStbShowChannelData* record, Command code,
                                              COrmelStbServiceParams* params) {
    try {
        COrmelStbJob* occupant = nullptr;
        const int32_t r = findDestinationForJob(record, occupant);
        if (r != 0) return r;
        // Media jobs need no tuner or frequency, so only the destination is arbitrated. The
        // occupant is always removed, even one of the same kind, and never restarted in place.
        removeJobFromList(occupant);
        return startNewJob(record, code, params, 0);
    } catch (...) {
        ormelLog(O_STB_LOG_ERR, "%s  EXCEPTION on command=%d \n", __func__, int(code));
        throw;
    }
}

int32_t COrmelStbJobManager::startNewMediaPlaybackJob(COrmelStbShowChannelData* record, Command code) {
    // One job per command: a second start is refused even for another destination, and the listed
    // one goes on.
    if (findJobByCommand(code)) return O_STB_BAD_PARAMETER;
    return startNewMediaJob(record, code, nullptr);
}

int32_t COrmelStbJobManager::scanFrequency(COrmelStbCommand* command, COrmelStbDvbInterface* dvb) {
    auto* record = command ? static_cast<COrmelStbShowChannelData*>(command->getCommandData()) : nullptr;
    if (!record || !dvb) return O_STB_BAD_PARAMETER;
    // Set before the tuner search, so that a scan can take a tuner whatever the priority of the
    // job holding it.
    record->setIgnorePriority(true);
    ormelLog(O_STB_LOG_TRC, "COrmelStbJobManager::scanFrequency() frequency %d\n", int(record->getFrequency()));
    COrmelStbJob* displaced = nullptr;
    const int32_t r = findTunerForJob(record, displaced);
    if (r != 0) return r;
    // Removed before tuning so that the job no longer holds the tuner. No job is created for the
    // scan, and a failure to tune is answered with O_STB_TUNE_FAILED whatever code the interface
    // gave.
    removeJobFromList(displaced);
    if (dvb->startTuningToFrequency(command) != 0) {
        ormelLog(O_STB_LOG_INF, " COrmelStbJobManager::scanFrequency(): answering Failure with code %d\n",
                 O_STB_TUNE_FAILED);
        return O_STB_TUNE_FAILED;
    }
    return 0;
}
