#pragma once
// What the video provider needs of the decoder and the video layers (the wrapper's
// operations on device 0 and the DirectFB video layers). The wrapper implements it; the
// provider does not own it.
//
// Threads: called on "STBmain" and the job event threads, one at a time (the provider's
// dimension semaphore); calls block only on DirectFB.
#include <cstdint>

#include "ormelVideoGeometry.h"

class COrmelVideoOutput {
public:
    virtual ~COrmelVideoOutput() = default;
    // The decoder of device 0: picture size, aspect (0 unknown) and AFD code. False, with
    // the values untouched, when it has no video decoder.
    virtual bool getStreamParameters(int& width, int& height, double& aspect, int& afd) = 0;
    // A video layer's destination (on the screen) and source (within the decoded frame).
    virtual int setDestinationRectangle(unsigned layer, int x, int y, int width, int height) = 0;
    virtual int setSourceRectangle(unsigned layer, int x, int y, int width, int height) = 0;
    // Both windows to the decoder of a device.
    virtual bool setVideoPositionOnDevice(uint8_t device, const ormel::video::Rect& source,
                                          const ormel::video::Rect& destination) = 0;
};
