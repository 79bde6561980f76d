#pragma once
// What the job base calls of a job's video control (the per-job view of the service on
// screen). Each job that shows a picture owns one; its calls run on "STBmain".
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
};
