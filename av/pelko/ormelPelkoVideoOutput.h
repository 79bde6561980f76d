#pragma once
// The video provider's decoder and layer calls, answered by the wrapper of device 0.
// Threads: as COrmelVideoOutput (one caller at a time, the provider's semaphore).
#include "ormelStbPelkoWrapper.h"
#include "ormelVideoOutput.h"

class COrmelPelkoVideoOutput : public COrmelVideoOutput {
public:
    // The wrapper is the controller's and outlives this object.
    explicit COrmelPelkoVideoOutput(COrmelStbPelkoWrapper* wrapper) : wrapper_(wrapper) {}

    bool getStreamParameters(int& width, int& height, double& aspect, int& afd) override;
    int setDestinationRectangle(unsigned layer, int x, int y, int width, int height) override;
    int setSourceRectangle(unsigned layer, int x, int y, int width, int height) override;
    bool setVideoPositionOnDevice(uint8_t device, const ormel::video::Rect& source,
                                  const ormel::video::Rect& destination) override;

private:
    COrmelStbPelkoWrapper* wrapper_;
};
