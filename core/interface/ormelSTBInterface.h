#pragma once
// The one door through which the GUI side reaches the core engine. The bridge creates
// the implementation, starts the core through it, takes the two event buffers for
// commands and replies, and calls the direct operations on the GUI thread. Everything
// else goes through commands.
#include <directfb.h>

#include <cstdint>
#include <string>

#include "KvQSTBOutputInterface.h"

class COrmelStbLog;
class COrmelStbShowChannelData;
class KvQSTBResizeInterface;

class COrmelSTBInterface {
public:
    // 0 when the core runs, else the start's failure code; never throws.
    virtual int32_t runSTB(void* dfb, COrmelStbShowChannelData* startRecord, KvQSTBResizeInterface* resize) = 0;
    virtual COrmelStbLog* getLog() = 0;
    virtual void setDFB(IDirectFB* dfb) = 0;
    virtual bool getStarted() = 0;
    // The command buffer: requests go in here.
    virtual IDirectFBEventBuffer* getFromQtEventBuffer() = 0;
    // The reply buffer: answers and notices come out here.
    virtual IDirectFBEventBuffer* getToQtEventBuffer() = 0;
    // Stops the core and lets go of it; the object cannot start again.
    virtual int32_t stopSTB() = 0;
    virtual int32_t initEventBuffers(void* unused) = 0;
    virtual void setQtDisplayLayer(IDirectFBDisplayLayer* layer) = 0;
    virtual void setQtSurface(IDirectFBSurface* surface) = 0;
    virtual int32_t blinkLED(int32_t count) = 0;
    virtual void setLED(int32_t value) = 0;
    // 0, or 113 when the power line cannot be set.
    virtual int32_t setAntennaPower(int32_t on) = 0;
    virtual int32_t getMediaPosition(int32_t jobID, int32_t& toStart, int32_t& toEnd) = 0;
    // 106 for values other than 0 and 1.
    virtual int32_t scartSwitch(int32_t on) = 0;
    virtual int32_t setSignalStrengthOKlevel(int32_t tuner, int32_t level) = 0;
    // -1 when no job shows the channel.
    virtual int32_t getCurrentDecoderTime(int32_t channel, unsigned int* first, unsigned int* second) = 0;
    virtual void setDisplayString(const char* text) = 0;
    virtual void changeWSSaspect(int32_t aspect) = 0;
    // 106 when no media job exists.
    virtual int32_t getMediaDescription(std::string& title, std::string& artist, std::string& album, int32_t& year,
                                        int32_t& genre) = 0;
    virtual int32_t getCurrentStbResolution() = 0;
    virtual ~COrmelSTBInterface() = default;
};
