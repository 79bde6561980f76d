#pragma once
// The record job writes the service shown on live TV into a recording file set on the USB
// disk (through the Pelko wrapper) with its ".pid" file beside it; the time-shift job
// records the same way and plays the growing recording back. Neither tunes: the job
// manager hands them the live job's service parameters, window and frequency.
//
// Threads: all operations on "STBmain"; the time-shift job has the playback part's
// "PBEvent". Recording events reach the jobs only as notices through the controller.
#include "ormelStbPlaybackJob.h"

class COrmelStbRecordJob : public virtual COrmelStbJob {
public:
    explicit COrmelStbRecordJob(Command command);
    ~COrmelStbRecordJob() override;

    int32_t stop() override;
    int32_t process(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) override;

    // 0, 106 (refused name or directory, path too long, extension not "ts", no handle)
    // or the ".pid" write code.
    int32_t startRecording(COrmelStbShowChannelData* record, COrmelStbServiceParams* params);
    // True when no recording runs (any more); false when the wrapper refused to stop it.
    bool stopRecording();
    unsigned int getRecordHandle() const { return recordHandle_; }

protected:
    COrmelStbPelkoWrapperInterface* recordPelko_ = nullptr;
    unsigned int recordHandle_ = 0;
};

class COrmelStbTimeShiftJob : public COrmelStbRecordJob, public COrmelStbPlaybackJob {
public:
    explicit COrmelStbTimeShiftJob(Command command);
    ~COrmelStbTimeShiftJob() override;

    int32_t stop() override;
    int32_t process(COrmelStbShowChannelData* record, COrmelStbServiceParams* params) override;
    int32_t getMediaPosition(int32_t& toStart, int32_t& toEnd) override;
    int32_t seekInRecord(COrmelStbShowChannelData* record) override;

    int32_t startTimeshift(COrmelStbShowChannelData* record, COrmelStbServiceParams* params);
    bool stopTimeshift();
};
