#pragma once
// The GUI's view of the core: requests go in as commands, answers come back to the
// sender as COrmelQtEvent, and a few direct operations run on the caller's thread.
// Everything is called on the GUI thread.
#include <cstdint>
#include <functional>
#include <string>

#include "KvQSTBCommandInterface.h"
#include "KvQSTBOutputInterface.h"

class COrmelStbShowChannelData;

class KvQSTBInterface {
public:
    // The command ID, or 0 when nothing was posted (no answer will come).
    virtual int32_t postCommand(KvQSTBCommandInterface::Command code, COrmelStbShowChannelData* record) = 0;
    // 1 when the core runs, 0 on failure.
    virtual int start(COrmelStbShowChannelData* startRecord) = 0;
    virtual void closeInterface() = 0;
    virtual int blinkLED(int mode) = 0;
    virtual int setLED(int state) = 0;
    virtual int setAntennaPower(int on) = 0;
    // Opacity of the GUI layer: 0, or -1.
    virtual int setOpacity(int opacity) = 0;
    // The Qt event type of answers (1000 before start).
    virtual int getQtEventType() = 0;
    virtual int setSignalStrengthOKlevel(int tuner, int level) = 0;
    virtual int getMediaPosition(int jobID, int* toStart, int* toEnd) = 0;
    virtual int scartSwitch(int on) = 0;
    virtual int getCurrentDecoderTime(int channel, unsigned int* first, unsigned int* second) = 0;
    virtual void setDisplayString(const char* text) = 0;
    virtual void changeWSSaspect(int aspect) = 0;
    virtual int getMediaDescription(std::string& title, std::string& artist, std::string& album, int& year,
                                    int& genre) = 0;
    virtual KvQSTBOutputInterface::Resolution getCurrentStbResolution() = 0;
    // Where the record of an answer goes whose sender is gone (the pool it came from);
    // unset, it stays with its owner.
    virtual void setOrphanedRecordHandler(std::function<void(COrmelStbShowChannelData*)> /*handler*/) {}
    virtual ~KvQSTBInterface() = default;
};
