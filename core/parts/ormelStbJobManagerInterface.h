#pragma once
// What the controller and the core interface call of the job manager: starting, finding,
// steering and stopping jobs, and forwarding internal events to the running jobs.
//
// Threads: "STBmain" calls everything that changes the job list; the GUI thread calls
// getMediaPosition, getPelkoDeviceByChannelNr and getMediaDescription; device, tuner and
// engine threads call postInternalEvent. The job manager guards its list itself.
// Results are 0 or a failure code of ormelStbCodes.h unless said otherwise.
#include <cstdint>
#include <string>

#include "KvQSTBCommandInterface.h"
#include "KvQSTBOutputInterface.h"
#include "ormelStbShowChannelData.h"

class COrmelStbCommand;
class COrmelStbDvbInterface;
class COrmelStbServiceParams;
class COrmelStbVideoInterface;

class COrmelStbJobManagerInterface {
public:
    using Command = KvQSTBCommandInterface::Command;

    virtual ~COrmelStbJobManagerInterface() = default;

    // Starting jobs.
    virtual int32_t startNewTVJob(COrmelStbShowChannelData* record, Command code) = 0;
    virtual int32_t startNewRecordJob(COrmelStbShowChannelData* record, Command code) = 0;
    virtual int32_t startNewTimeShiftJob(COrmelStbShowChannelData* record, Command code) = 0;
    virtual int32_t startNewMediaJob(COrmelStbShowChannelData* record, Command code,
                                     COrmelStbServiceParams* params) = 0;
    // 106 while a media job exists.
    virtual int32_t startNewMediaPlaybackJob(COrmelStbShowChannelData* record, Command code) = 0;
    // 0: the tune started and the command is answered by the scan callback; 119, 105.
    virtual int32_t scanFrequency(COrmelStbCommand* command, COrmelStbDvbInterface* dvb) = 0;

    // Jobs named by the record's job ID: 106 when there is none.
    virtual int32_t stopJob(COrmelStbShowChannelData* record) = 0;
    virtual int32_t pauseJob(COrmelStbShowChannelData* record) = 0;
    virtual int32_t resumeJob(COrmelStbShowChannelData* record) = 0;
    virtual int32_t seekInRecordedData(COrmelStbShowChannelData* record) = 0;
    virtual int32_t changeMediaSource(COrmelStbShowChannelData* record) = 0;
    // The job with the ID gets the error code, status 4, and is stopped; none: nothing.
    virtual void stopJobByID(int32_t jobID, int32_t errorCode) = 0;
    virtual void stopAllJobs() = 0;

    // Queries.
    virtual int countNotTVJobs() = 0;
    virtual int32_t getActiveChannelByDestination(COrmelStbShowChannelData::Destination destination) = 0;
    // 0 with the live-TV job's destination and tuner, or -1.
    virtual int32_t getTunerDestinationByChannelNr(int32_t channel, int32_t& destination, int32_t& tuner) = 0;
    // 0 with the Pelko device of the job showing the channel, or -1.
    virtual int32_t getPelkoDeviceByChannelNr(int32_t channel, uint8_t& device) = 0;
    virtual float getCurrentStreamAspectRatio(COrmelStbShowChannelData* record) = 0;
    virtual std::string getCurrentStreamVideoMode(COrmelStbShowChannelData* record) = 0;
    virtual std::string getCurrentStreamAudioMode(COrmelStbShowChannelData* record) = 0;
    virtual std::string getCurrentStreamSize(COrmelStbShowChannelData* record) = 0;
    // status := the video status of the first running job showing the record's channel; 106 without one.
    virtual int32_t getVideoStatus(COrmelStbShowChannelData* record, int32_t& status) = 0;
    virtual int32_t getMediaPosition(int32_t jobID, int32_t& toStart, int32_t& toEnd) = 0;
    virtual int32_t getMediaDescription(std::string& title, std::string& artist, std::string& album, int32_t& year,
                                        int32_t& genre) = 0;
    virtual COrmelStbVideoInterface* getTVjobVideoManager() = 0;

    // Over all jobs.
    virtual int32_t changeScreenResolution(KvQSTBOutputInterface::Resolution resolution, bool changeOutput) = 0;
    virtual int32_t changeAutoScale(KvQSTBOutputInterface::VideoMode mode) = 0;
    virtual int32_t restartCurrentAudio(COrmelStbShowChannelData* record) = 0;
    virtual void restartSIvraScan() = 0;
    // An exception of a job ends the walk and passes on.
    virtual void stopSIvraScan() = 0;
    virtual int32_t changeCurrentOutputDimensions(COrmelStbShowChannelData::Destination destination) = 0;
    // Every running job with a post office gets the pair.
    virtual void postInternalEvent(int32_t code, void* data) = 0;
};
