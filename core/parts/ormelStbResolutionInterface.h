#pragma once
// The resolution manager: the output-mode table built from the analogue encoder and the
// current output resolution. Created by the controller, filled and read by the display
// owner and the video provider.
#include <cstdint>

#include "KvQSTBOutputInterface.h"

struct outputInfo;

class COrmelStbResolutionInterface : public KvQSTBOutputInterface {
public:
    // Builds the table from the description of the given encoder.
    virtual void createParamsTable(outputInfo* info, int encoder) = 0;
    virtual Resolution getCurrentResolution() = 0;
    virtual void setCurrentResolution(Resolution resolution) = 0;
    // Row of the table that serves the resolution; 255 for none.
    virtual int calcResolutionIndex(Resolution resolution) = 0;
    virtual int getVideoWidth(int row) = 0;
    virtual int getVideoHeight(int row) = 0;
    virtual uint8_t getTableIsHD(unsigned row) = 0;
    // "unknown" outside 1..22.
    virtual const char* getResolutionName(Resolution resolution) = 0;
};
