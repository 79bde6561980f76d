#pragma once
// What the jobs call of a job's video control (the per-job view of the service on screen:
// tuning, PIDs from the channel database, the decoders through the Pelko wrapper, the
// video provider's geometry). Each job that shows a picture owns one (made by the parts'
// jobVideo factory); a recording borrows the live-TV job's. Its calls run on "STBmain",
// except the started/WSS marks and processVideoStreamChange, which the job's event
// thread calls too: the video control guards them itself.
#include <cstdint>

#include "KvQSTBOutputInterface.h"

class COrmelStbShowChannelData;
class COrmelStbServiceParams;
class COrmelVideoProvider;

class COrmelStbVideoInterface {
public:
    virtual ~COrmelStbVideoInterface() = default;
    virtual COrmelVideoProvider* getVideoProvider() = 0;
    virtual int32_t changeScreenResolution(KvQSTBOutputInterface::Resolution resolution, bool changeOutput) = 0;
    virtual int32_t changeAspectRatio(KvQSTBOutputInterface::Ratio ratio, bool changeOutput) = 0;
    virtual int32_t changeAutoScale(KvQSTBOutputInterface::VideoMode mode, bool changeOutput) = 0;
    // Status bits: 8 audio PID, 2 audio started, 4 video PID, 1 video started.
    virtual int32_t getVideoStatus(COrmelStbShowChannelData* payload) = 0;
    virtual int32_t checkAndRestartChannelAudio(uint8_t device, COrmelStbShowChannelData* payload,
                                                COrmelStbServiceParams* params) = 0;

    // Live start of the record (the job's current record beside it): tunes, reads the
    // PIDs, starts the decoders. 0 or a failure code.
    virtual int32_t showChannelPelko(COrmelStbShowChannelData* payload, COrmelStbShowChannelData* previous) = 0;
    // Channel change of a running live job.
    virtual int32_t restartCurrent(COrmelStbShowChannelData* payload, COrmelStbShowChannelData* previous) = 0;
    // Ahead of a channel change: the record's video PID (from the channel database) is
    // filtered now and its packets kept for the decoder the change starts, so that the
    // waits before that start (the job's event thread, the old decoders' stop, the lock of
    // another multiplex) lose none of the air. Nothing happens when the PIDs cannot be read.
    virtual void prepareChannelVideo(COrmelStbShowChannelData* payload) { (void)payload; }
    // Lets go of what prepareChannelVideo filtered, when the change did not start it.
    virtual void dropPreparedVideo() {}
    // Restarts video or audio where the channel database's PIDs differ from the stored ones.
    virtual int32_t checkPIDsAndRestartPelko(int tuner, COrmelStbShowChannelData* payload) = 0;
    virtual int32_t pauseVideo() = 0;
    virtual int32_t resumeVideo(COrmelStbShowChannelData* payload) = 0;
    virtual int32_t stopVideoPelko(uint8_t tuner, uint8_t device, bool release) = 0;
    // The parameters of what is shown; owned by the video control.
    virtual COrmelStbServiceParams* getServiceParams() = 0;
    virtual bool isVideoStarted() = 0;
    virtual void videoStarted(bool started) = 0;
    virtual void audioStarted(bool started) = 0;
    virtual int getCurrentWSSaspect() = 0;
    virtual void setCurrentWSSaspect(int aspect) = 0;
    // The provider recomputes its output rectangles; changed tells whether they moved. 0.
    virtual int32_t processVideoStreamChange(bool& changed) = 0;
};
