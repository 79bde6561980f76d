/*
 * Keeps a mutex-guarded list of raw job pointers, through which jobs are found, queried, sent
 * events and torn down. New jobs come from createStbJob and join the back of the list; they leave
 * through removeJobFromList, which unlinks under the lock and deletes after releasing it. Lookups
 * share findIf and hand out a pointer once the lock is gone, whereas queries and walks use the
 * jobs while holding it. mutex_ is not recursive, so code run under it must not call a method here
 * that locks. Commands find their job by the record's job ID, and stopping one also resumes the
 * live TV it had paused.
 */
#include "ormelStbJobManager.h"

#include <algorithm>

#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbCommand.h"
#include "ormelStbDvbInterface.h"
#include "ormelStbLog.h"
#include "ormelStbMediaJob.h"
#include "ormelStbPelkoWrapperInterface.h"
#include "ormelStbPlaybackJob.h"
#include "ormelStbRecordJob.h"
#include "ormelStbTVJob.h"
#include "ormelVideoProvider.h"

using Cmd = KvQSTBCommandInterface;

COrmelStbJobManager::COrmelStbJobManager() = default;

// The list holds raw pointers, so its own destructor would drop them without deleting the jobs;
// stopAllJobs has to empty it first.
COrmelStbJobManager::~COrmelStbJobManager() {
    ormelLog(O_STB_LOG_TRC, " COrmelStbJobManager::~COrmelStbJobManager() stop running jobs \n");
    stopAllJobs();
}

// ---------------------------------------------------------------------------------------
// The list

COrmelStbJob* COrmelStbJobManager::createStbJob(Command code) {
    // The job comes back unlisted and belongs to the caller until addJobToList takes it. A command
    // without a job class of its own yields null, which startNewJob turns into
    // O_STB_BAD_PARAMETER.
    ormelLog(O_STB_LOG_TRC, "%s create job for command %d \n", __func__, int(code));
    COrmelStbJob* job = nullptr;
    switch (code) {
    case Cmd::ShowChannel: job = new COrmelStbTVJob(code); break;
    case Cmd::StartRecord: job = new COrmelStbRecordJob(code); break;
    case Cmd::StartTimeShift: job = new COrmelStbTimeShiftJob(code); break;
    case Cmd::StartVideo: job = new COrmelStbPlaybackJob(code); break;
    case Cmd::StartMediaJob: job = new COrmelStbMediaJob(code); break;
    default: break;
    }
    ormelLog(O_STB_LOG_DMP, "%s created job=%p for command %d \n", __func__, static_cast<void*>(job), int(code));
    return job;
}

// Appending keeps the list in order of arrival, so a lookup that returns the first match returns
// the one listed longest. Nothing checks for a job already listed: a job started again in place
// must not be added a second time.
void COrmelStbJobManager::addJobToList(COrmelStbJob* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(job);
    ormelLog(O_STB_LOG_TRC, " COrmelStbJobManager::addJobToList() add job %p (ID=%d). Now %d jobs. \n",
             static_cast<void*>(job), job->getJobID(), int(jobs_.size()));
}

// Also serves a job that was never listed, such as a new one whose start failed: the unlinking
// then finds nothing and the job is still deleted. The pointer is dead for the caller afterwards.
// A live-TV job paused by this one is not resumed here; that is stopRunningJob's part.
void COrmelStbJobManager::removeJobFromList(COrmelStbJob* job) {
    if (!job) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ormelLog(O_STB_LOG_TRC, " COrmelStbJobManager::removeJobFromList() remove job %p (ID=%d) from %d jobs\n",
                 static_cast<void*>(job), job->getJobID(), int(jobs_.size()));
        // Unlinked first, so the loop below visits just the jobs that remain, and a thread that
        // gets the lock next can no longer find this one.
        jobs_.remove(job);
        // A recording borrows the live-TV job's video control: it must not outlive it.
        if (COrmelStbVideoInterface* video = job->getOwnJobVideo())
            for (COrmelStbJob* other : jobs_) other->forgetBorrowedJobVideo(video);
    }
    // Outside the lock, because the destructor may have to wait for a thread that is itself
    // waiting for mutex_ in postInternalEvent.
    delete job;
}

int COrmelStbJobManager::countJobs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(jobs_.size());
}

// Jobs go straight to removeJobFromList rather than through stopRunningJob, so no paused live TV
// is resumed only to be removed a moment later. With three jobs the loop removes three fronts and
// ends on the fourth round, when the list is empty.
void COrmelStbJobManager::stopAllJobs() {
    ormelLog(O_STB_LOG_TRC, "%s jobs=%d\n", __func__, countJobs());
    if (countJobs() == 0) return;
    stopSIvraScan();
    for (;;) {
        COrmelStbJob* job = nullptr;
        {
            // The lock covers just the look at the front: removeJobFromList takes the same mutex
            // and would deadlock if it were still held.
            std::lock_guard<std::mutex> lock(mutex_);
            if (jobs_.empty()) break;
            job = jobs_.front();
        }
        removeJobFromList(job);
    }
}

// Runs match under the lock, so match may read the job but must not call another lookup of the
// manager. The pointer is returned after the lock is released, and stays good only as long as no
// one removes the job.
COrmelStbJob* COrmelStbJobManager::findIf(const std::function<bool(COrmelStbJob*)>& match) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (COrmelStbJob* job : jobs_)
        if (match(job)) return job;
    return nullptr;
}

// Compares addresses and reads nothing through job. That lets startNewTVJob ask about a job which
// the start it has just tried may already have deleted.
bool COrmelStbJobManager::inList(COrmelStbJob* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(jobs_.begin(), jobs_.end(), job) != jobs_.end();
}

COrmelStbJob* COrmelStbJobManager::findJobByID(int32_t jobID) {
    return findIf([jobID](COrmelStbJob* job) {
        ormelLog(O_STB_LOG_DMP, " COrmelStbJobManager::findJobByID() (ID=%d) JobID=%d\n", jobID, job->getJobID());
        return job->getJobID() == jobID;
    });
}

COrmelStbJob* COrmelStbJobManager::findJobByChannel(int32_t channel) {
    return findIf([channel](COrmelStbJob* job) { return job->getCommandData()->getChannel() == channel; });
}

// A recording or time-shift can carry the same channel as live TV and stand before it in the list;
// the isTVJob test skips it, where findJobByChannel would return it.
COrmelStbJob* COrmelStbJobManager::findTVjobByChannel(int32_t channel) {
    return findIf(
        [channel](COrmelStbJob* job) { return job->isTVJob() && job->getCommandData()->getChannel() == channel; });
}

COrmelStbJob* COrmelStbJobManager::findJobByTuner(int32_t tuner) {
    return findIf([tuner](COrmelStbJob* job) { return job->getTuner() == tuner; });
}

COrmelStbJob* COrmelStbJobManager::findJobByDestination(Destination destination) {
    return findIf([destination](COrmelStbJob* job) { return job->getCommandData()->getDestination() == destination; });
}

COrmelStbJob* COrmelStbJobManager::findJobByCommand(Command code) {
    return findIf([code](COrmelStbJob* job) { return job->getCommand() == code; });
}

// Both command and destination must match: live TV on another destination is not the current job
// for this record, nor is a recording on the same one.
COrmelStbJob* COrmelStbJobManager::checkCurrentJob(Command code, COrmelStbShowChannelData* record) {
    const Destination destination = record->getDestination();
    return findIf([code, destination](COrmelStbJob* job) {
        ormelLog(O_STB_LOG_DMP, "%s job=%p command=%d destination=%d\n", "checkCurrentJob", static_cast<void*>(job),
                 int(job->getCommand()), int(job->getCommandData()->getDestination()));
        return job->getCommand() == code && job->getCommandData()->getDestination() == destination;
    });
}

// ---------------------------------------------------------------------------------------
// Queries

int COrmelStbJobManager::countNotTVJobs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(std::count_if(jobs_.begin(), jobs_.end(), [](COrmelStbJob* job) { return !job->isTVJob(); }));
}

// Answers 0 when no job uses the destination. A job counts as soon as it is listed, whether it is
// running or paused.
int32_t COrmelStbJobManager::getActiveChannelByDestination(Destination destination) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (COrmelStbJob* job : jobs_)
        if (job->getCommandData()->getDestination() == destination) return job->getCommandData()->getChannel();
    return 0;
}

// Looks at live-TV jobs alone. Without a match, destination and tuner keep the values the caller
// gave them, so the return code has to be checked before they are used.
int32_t COrmelStbJobManager::getTunerDestinationByChannelNr(int32_t channel, int32_t& destination, int32_t& tuner) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (COrmelStbJob* job : jobs_)
        if (job->isTVJob() && job->getCommandData()->getChannel() == channel) {
            destination = job->getCommandData()->getDestination();
            tuner = job->getTuner();
            return 0;
        }
    return O_STB_NOT_FOUND;
}

int32_t COrmelStbJobManager::getPelkoDeviceByChannelNr(int32_t channel, uint8_t& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (COrmelStbJob* job : jobs_)
        if (job->getCommandData()->getChannel() == channel) {
            device = job->getPelkoDeviceNr();
            return 0;
        }
    return O_STB_NOT_FOUND;
}

template <typename T>
T COrmelStbJobManager::withJobOfChannel(COrmelStbShowChannelData* record, T fallback,
                                        const std::function<T(COrmelStbJob*)>& fn) {
    // The first job with the record's channel decides: fn's answer is final, even if a later job
    // shows the same channel. fn runs under the lock and so must not call a manager method that
    // locks. Callers spell out T because it cannot be deduced from a lambda passed as
    // std::function.
    if (!record) return fallback;
    std::lock_guard<std::mutex> lock(mutex_);
    for (COrmelStbJob* job : jobs_)
        if (job->getCommandData()->getChannel() == record->getChannel()) return fn(job);
    return fallback;
}

float COrmelStbJobManager::getCurrentStreamAspectRatio(COrmelStbShowChannelData* record) {
    return withJobOfChannel<float>(record, 0.0f, [](COrmelStbJob* job) {
        COrmelVideoProvider* provider = job->getVideoProvider();
        return provider ? provider->getStreamAspectRatio() : 0.0f;
    });
}

namespace {
// Reads the controller pointer afresh on each call and answers null when there is none, so
// streamMode can report no stream instead of dereferencing it.
COrmelStbPelkoWrapperInterface* pelkoWrapper() {
    COrmelStb* stb = COrmelStb::runTime.load();
    return stb ? stb->getPelkoWrapper() : nullptr;
}
const char* kNoStream = "----";
}  // namespace

std::string COrmelStbJobManager::streamMode(COrmelStbShowChannelData* record, bool video) {
    return withJobOfChannel<std::string>(record, kNoStream, [video](COrmelStbJob* job) {
        COrmelVideoProvider* provider = job->getVideoProvider();
        COrmelStbPelkoWrapperInterface* pelko = pelkoWrapper();
        // Three things must hold before the wrapper is asked: a provider, a wrapper, and the
        // matching stream started. If one is missing the answer is the same "----" as for a
        // channel without a job, so callers cannot tell these cases apart.
        if (!provider || !pelko) return std::string(kNoStream);
        const uint8_t device = job->getPelkoDeviceNr();
        if (video) return std::string(provider->getVideoStreamStarted() ? pelko->pelkoGetVideoMode(device) : kNoStream);
        return std::string(provider->getAudioStreamStarted() ? pelko->pelkoGetAudioMode(device) : kNoStream);
    });
}

std::string COrmelStbJobManager::getCurrentStreamVideoMode(COrmelStbShowChannelData* record) {
    return streamMode(record, true);
}

std::string COrmelStbJobManager::getCurrentStreamAudioMode(COrmelStbShowChannelData* record) {
    return streamMode(record, false);
}

std::string COrmelStbJobManager::getCurrentStreamSize(COrmelStbShowChannelData* record) {
    return withJobOfChannel<std::string>(record, kNoStream, [](COrmelStbJob* job) {
        COrmelVideoProvider* provider = job->getVideoProvider();
        if (!provider || !provider->getAudioStreamStarted()) return std::string(kNoStream);
        return provider->getStreamSize();
    });
}

// Unlike withJobOfChannel, this passes over a job of the channel that is not running and tries the
// next one. status is 0 whenever the call fails. record must not be null.
int32_t COrmelStbJobManager::getVideoStatus(COrmelStbShowChannelData* record, int32_t& status) {
    status = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    for (COrmelStbJob* job : jobs_)
        if (job->getCommandData()->getChannel() == record->getChannel() && job->isRunning()) {
            status = job->getVideoStatus();
            return 0;
        }
    return O_STB_BAD_PARAMETER;
}

int32_t COrmelStbJobManager::getMediaPosition(int32_t jobID, int32_t& toStart, int32_t& toEnd) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (COrmelStbJob* job : jobs_) {
        if (job->getJobID() != jobID) continue;
        if (job->isRunning()) return job->getMediaPosition(toStart, toEnd);
        // A job that does not run has no position: say so rather than leave stale values.
        // Play bars poll this, so a missing or stopped job is a trace, not an error per poll.
        ormelLog(O_STB_LOG_TRC, "%s JOB %d not running\n", __func__, jobID);
        toStart = 0;
        toEnd = 0;
        return O_STB_BAD_PARAMETER;
    }
    ormelLog(O_STB_LOG_TRC, "%s JOB not found\n", __func__);
    toStart = 0;
    toEnd = 0;
    return O_STB_BAD_PARAMETER;
}

int32_t COrmelStbJobManager::getMediaDescription(std::string& title, std::string& artist, std::string& album,
                                                 int32_t& year, int32_t& genre) {
    // The cast below relies on createStbJob, which pairs StartMediaJob with COrmelStbMediaJob;
    // giving that command to another job class would break it.
    std::lock_guard<std::mutex> lock(mutex_);
    for (COrmelStbJob* job : jobs_)
        if (job->getCommand() == Cmd::StartMediaJob)
            return static_cast<COrmelStbMediaJob*>(job)->getMediaDescription(title, artist, album, year, genre);
    return O_STB_BAD_PARAMETER;
}

// The pointer outlives the lock but not the job it came from, so it must not be kept across the
// removal of that job.
COrmelStbVideoInterface* COrmelStbJobManager::getTVjobVideoManager() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (COrmelStbJob* job : jobs_)
        if (job->isTVJob()) return job->getJobVideo();
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Walks

void COrmelStbJobManager::postInternalEvent(int32_t code, void* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (COrmelStbJob* job : jobs_) {
        COrmelStbEventHandler* office = job->getJobEventHandler();
        // The starting job is left out here and served once after the loop. Without that test, a
        // listed job that already counts as running during its start would get the event twice.
        if (!job->isRunning() || !office || job == startingJob_) continue;
        ormelLog(O_STB_LOG_INF, "%s forward event=%d\n", __func__, code);
        office->putEvent(code, data);
    }
    // Served without asking isRunning, since a job inside process() may not count as running yet.
    // data goes to each handler as the same pointer.
    if (startingJob_ && startingJob_->getJobEventHandler()) startingJob_->getJobEventHandler()->putEvent(code, data);
}

void COrmelStbJobManager::setStartingJob(COrmelStbJob* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    startingJob_ = job;
}

// Stops at the first job that fails and returns its code; jobs before it keep the new resolution,
// as nothing is rolled back. With no running job the answer is 0. changeAutoScale and
// changeAspectRatio walk the list in the same way.
int32_t COrmelStbJobManager::changeScreenResolution(KvQSTBOutputInterface::Resolution resolution, bool changeOutput) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (COrmelStbJob* job : jobs_)
        if (job->isRunning())
            if (const int32_t r = job->changeScreenResolution(resolution, changeOutput)) return r;
    return 0;
}

int32_t COrmelStbJobManager::changeAutoScale(KvQSTBOutputInterface::VideoMode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (COrmelStbJob* job : jobs_)
        if (job->isRunning())
            if (const int32_t r = job->changeAutoScale(mode)) return r;
    return 0;
}

int32_t COrmelStbJobManager::changeAspectRatio(KvQSTBOutputInterface::Ratio ratio) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (COrmelStbJob* job : jobs_)
        if (job->isRunning())
            if (const int32_t r = job->changeAspectRatio(ratio)) return r;
    return 0;
}

int32_t COrmelStbJobManager::restartCurrentAudio(COrmelStbShowChannelData* record) {
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t r = 0;
    for (COrmelStbJob* job : jobs_) r = job->restartCurrentAudio(record);
    return r;
}

void COrmelStbJobManager::restartSIvraScan() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (COrmelStbJob* job : jobs_) job->restartSIvraScan();
}

void COrmelStbJobManager::stopSIvraScan() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (COrmelStbJob* job : jobs_) job->stopSIvraScan();
}

int32_t COrmelStbJobManager::changeCurrentOutputDimensions(Destination destination) {
    // The picture glides to its new place for seconds (a pause per step): found under the
    // list lock, moved without it, so that the GUI's queries and the device threads'
    // events go on meanwhile. The job stays: only "STBmain", which runs this, removes jobs.
    COrmelVideoProvider* provider = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (COrmelStbJob* job : jobs_)
            if (job->getCommandData()->getDestination() == destination) {
                // The first job at the destination settles the matter: if it is not running,
                // provider stays null and the call answers 0 without looking further.
                provider = job->isRunning() ? job->getVideoProvider() : nullptr;
                break;
            }
    }
    bool changed = false;
    return provider ? provider->changeOutputDimensions(changed) : 0;
}

// ---------------------------------------------------------------------------------------
// Jobs named by the record's job ID

COrmelStbJob* COrmelStbJobManager::jobOfRecord(COrmelStbShowChannelData* record, const char* caller,
                                               const char* missing) {
    // Logs a missing job under the caller's name, so callers just translate null into
    // O_STB_BAD_PARAMETER. The lookup's lock is already released on return, which leaves pauseJob
    // and its siblings to work on the job without blocking event threads.
    COrmelStbJob* job = findJobByID(record->getJobID());
    if (!job) ormelLog(O_STB_LOG_ERR, "%s %s\n", caller, missing);
    return job;
}

int32_t COrmelStbJobManager::pauseJob(COrmelStbShowChannelData* record) {
    COrmelStbJob* job = jobOfRecord(record, __func__);
    return job ? job->pauseJob() : O_STB_BAD_PARAMETER;
}

int32_t COrmelStbJobManager::resumeJob(COrmelStbShowChannelData* record) {
    COrmelStbJob* job = jobOfRecord(record, __func__);
    return job ? job->resumeJob() : O_STB_BAD_PARAMETER;
}

int32_t COrmelStbJobManager::seekInRecordedData(COrmelStbShowChannelData* record) {
    COrmelStbJob* job = jobOfRecord(record, __func__, "JOB not for seeker found");
    return job ? job->seekInRecord(record) : O_STB_BAD_PARAMETER;
}

int32_t COrmelStbJobManager::changeMediaSource(COrmelStbShowChannelData* record) {
    COrmelStbJob* job = jobOfRecord(record, __func__);
    if (!job) return O_STB_BAD_PARAMETER;
    // The record's ID may name a job of another kind; it is refused here before changeMediaSource
    // reaches it.
    if (job->getCommand() != Cmd::StartMediaJob) {
        ormelLog(O_STB_LOG_ERR, "%s Not media job\n", __func__);
        return O_STB_BAD_PARAMETER;
    }
    return job->changeMediaSource(record);
}

int32_t COrmelStbJobManager::stopJob(COrmelStbShowChannelData* record) {
    COrmelStbJob* job = jobOfRecord(record, "COrmelStbJobManager::stopJob()");
    return job ? stopRunningJob(job) : O_STB_BAD_PARAMETER;
}

int32_t COrmelStbJobManager::stopRunningJob(COrmelStbJob* job) {
    if (!job) return 0;
    ormelLog(O_STB_LOG_TRC, "%s ENTER\n", __func__);
    // Read before the removal below deletes the job. 0 stands for no paused job.
    const int32_t pausedID = job->getPausedJobID();
    const int32_t r = job->stop();
    removeJobFromList(job);
    // Looked up by ID because the live-TV job may have been removed meanwhile. If a recording had
    // paused job 7, job 7 is resumed only if it is still listed, is live TV and is still paused.
    // Its resumption does not alter r, which stays the result of the job's own stop().
    if (pausedID != 0) {
        COrmelStbJob* paused = findJobByID(pausedID);
        if (paused && paused->isTVJob() && paused->isPaused()) static_cast<COrmelStbTVJob*>(paused)->resumeTV();
    }
    return r;
}

// Error code and status are set before stopRunningJob, as the job is deleted by the time that
// returns. An unknown ID is ignored.
void COrmelStbJobManager::stopJobByID(int32_t jobID, int32_t errorCode) {
    COrmelStbJob* job = findJobByID(jobID);
    if (!job) return;
    job->getCommandData()->setErrorCode(errorCode);
    job->setJobStatus(COrmelStbJob::JOB_STOPPED_WITH_ERROR);
    stopRunningJob(job);
}
