#pragma once
// The list of jobs the core runs (live TV, recording, time-shift, playback of a recording,
// media playback): creates jobs by command code, decides which destination and tuner a
// new job may use, pauses the live-TV job while a recording or time-shift of its channel
// runs and resumes it afterwards, finds jobs for the controller's commands and queries,
// and forwards internal events to the running jobs' post offices.
//
// Threads and the list lock: the list changes only on "STBmain" (and at shut-down, once
// "STBmain" takes no more commands). The GUI thread's queries, the callback threads'
// postInternalEvent and every lookup hold the lock while they use the job they found; a
// job is unlinked under the lock before it is deleted. A job's own work (process, stop,
// restartCurrent, pause, resume, destructor) runs without the lock, so that an event
// thread being joined, or a job posting an internal event, never waits for it.
// Ownership: the manager owns the jobs in its list.
#include <functional>
#include <list>
#include <mutex>

#include "ormelStbJob.h"
#include "ormelStbJobManagerInterface.h"

class COrmelStbJobManager : public COrmelStbJobManagerInterface {
public:
    using Destination = COrmelStbShowChannelData::Destination;

    COrmelStbJobManager();
    ~COrmelStbJobManager() override;
    COrmelStbJobManager(const COrmelStbJobManager&) = delete;
    COrmelStbJobManager& operator=(const COrmelStbJobManager&) = delete;

    // --- COrmelStbJobManagerInterface
    int32_t startNewTVJob(COrmelStbShowChannelData* record, Command code) override;
    int32_t startNewRecordJob(COrmelStbShowChannelData* record, Command code) override;
    int32_t startNewTimeShiftJob(COrmelStbShowChannelData* record, Command code) override;
    int32_t startNewMediaJob(COrmelStbShowChannelData* record, Command code, COrmelStbServiceParams* params) override;
    int32_t startNewMediaPlaybackJob(COrmelStbShowChannelData* record, Command code) override;
    int32_t scanFrequency(COrmelStbCommand* command, COrmelStbDvbInterface* dvb) override;
    int32_t stopJob(COrmelStbShowChannelData* record) override;
    int32_t pauseJob(COrmelStbShowChannelData* record) override;
    int32_t resumeJob(COrmelStbShowChannelData* record) override;
    int32_t seekInRecordedData(COrmelStbShowChannelData* record) override;
    int32_t changeMediaSource(COrmelStbShowChannelData* record) override;
    void stopJobByID(int32_t jobID, int32_t errorCode) override;
    void stopAllJobs() override;
    int countNotTVJobs() override;
    int32_t getActiveChannelByDestination(Destination destination) override;
    int32_t getTunerDestinationByChannelNr(int32_t channel, int32_t& destination, int32_t& tuner) override;
    int32_t getPelkoDeviceByChannelNr(int32_t channel, uint8_t& device) override;
    float getCurrentStreamAspectRatio(COrmelStbShowChannelData* record) override;
    std::string getCurrentStreamVideoMode(COrmelStbShowChannelData* record) override;
    std::string getCurrentStreamAudioMode(COrmelStbShowChannelData* record) override;
    std::string getCurrentStreamSize(COrmelStbShowChannelData* record) override;
    int32_t getVideoStatus(COrmelStbShowChannelData* record, int32_t& status) override;
    // A job that is not running answers 106 with both values 0.
    int32_t getMediaPosition(int32_t jobID, int32_t& toStart, int32_t& toEnd) override;
    int32_t getMediaDescription(std::string& title, std::string& artist, std::string& album, int32_t& year,
                                int32_t& genre) override;
    COrmelStbVideoInterface* getTVjobVideoManager() override;
    int32_t changeScreenResolution(KvQSTBOutputInterface::Resolution resolution, bool changeOutput) override;
    int32_t changeAutoScale(KvQSTBOutputInterface::VideoMode mode) override;
    int32_t restartCurrentAudio(COrmelStbShowChannelData* record) override;
    void restartSIvraScan() override;
    void stopSIvraScan() override;
    int32_t changeCurrentOutputDimensions(Destination destination) override;
    void postInternalEvent(int32_t code, void* data) override;

    // --- Also used by the jobs and tests ("STBmain")
    int32_t changeAspectRatio(KvQSTBOutputInterface::Ratio ratio);
    static COrmelStbJob* createStbJob(Command code);
    void addJobToList(COrmelStbJob* job);
    // Unlinks every entry of the job and deletes it; null does nothing.
    void removeJobFromList(COrmelStbJob* job);
    int countJobs();

    // Lookups: the first match from the front, or null. The result stays valid on
    // "STBmain" until "STBmain" removes it.
    COrmelStbJob* findJobByID(int32_t jobID);
    COrmelStbJob* findJobByChannel(int32_t channel);
    COrmelStbJob* findTVjobByChannel(int32_t channel);
    COrmelStbJob* findJobByTuner(int32_t tuner);
    COrmelStbJob* findJobByDestination(Destination destination);
    COrmelStbJob* findJobByCommand(Command code);
    COrmelStbJob* findMediaJob() { return findJobByCommand(KvQSTBCommandInterface::StartMediaJob); }
    COrmelStbJob* checkCurrentJob(Command code, COrmelStbShowChannelData* record);

    // Arbitration.
    int32_t findDestinationForJob(COrmelStbShowChannelData* record, COrmelStbJob*& occupant);
    int32_t findTunerForJob(COrmelStbShowChannelData* record, COrmelStbJob*& displaced);
    COrmelStbJob* getJobWithLowerPriority(COrmelStbShowChannelData* record);

    int32_t startNewJob(COrmelStbShowChannelData* record, Command code, COrmelStbServiceParams* params,
                        int32_t pausedID);
    int32_t startNewFrontendJob(COrmelStbShowChannelData* record, Command code, COrmelStbServiceParams* params,
                                int32_t pausedID);
    // Stops, removes, and resumes the live-TV job the stopped one had paused. 0 for null.
    int32_t stopRunningJob(COrmelStbJob* job);

private:
    // startNewFrontendJob's steps: the start itself (exceptions pass); the occupant of the
    // record's destination when it can run the record (its tuner then the record's), else
    // removed and null; the record's channel's frequency into the record (0, or the
    // lookup's failure, or 105 for a channel stored without one).
    int32_t startFrontendJob(COrmelStbShowChannelData* record, Command code, COrmelStbServiceParams* params,
                             int32_t pausedID);
    COrmelStbJob* reusableOccupant(COrmelStbShowChannelData* record, Command code, COrmelStbJob* occupant);
    int32_t takeChannelFrequency(COrmelStbShowChannelData* record);
    COrmelStbJob* findIf(const std::function<bool(COrmelStbJob*)>& match);
    bool inList(COrmelStbJob* job);
    // Whether a job other than job holds job's tuner on a multiplex other than the
    // record's channel's ("STBmain").
    bool otherMultiplexOnHeldTuner(COrmelStbJob* job, COrmelStbShowChannelData* record);
    // The wrapper's video or audio mode of the job showing the record's channel, "----"
    // while its provider has not started that stream.
    std::string streamMode(COrmelStbShowChannelData* record, bool video);
    // The job named by the record's job ID; null (logged by the caller's name) without one.
    COrmelStbJob* jobOfRecord(COrmelStbShowChannelData* record, const char* caller,
                              const char* missing = "JOB not found");
    // Runs fn on the first job showing the record's channel, under the lock; fallback without one.
    template <typename T>
    T withJobOfChannel(COrmelStbShowChannelData* record, T fallback, const std::function<T(COrmelStbJob*)>& fn);

    // The job whose start is under way (a new one not listed yet, or a listed one started
    // again with a new record, which does not run meanwhile): the internal events reach it
    // too, as its decoders report their start before it is done. Under mutex_.
    void setStartingJob(COrmelStbJob* job);
    // The job's start (process) as the one starting; a new job started is listed when
    // listWhenStarted. Answers what process answers; rethrows what it throws.
    int32_t processHearingEvents(COrmelStbJob* job, COrmelStbShowChannelData* record, COrmelStbServiceParams* params,
                                 bool listWhenStarted);

    std::mutex mutex_;
    std::list<COrmelStbJob*> jobs_;
    COrmelStbJob* startingJob_ = nullptr;
};
