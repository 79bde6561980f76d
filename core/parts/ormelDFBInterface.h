#pragma once
// The display owner: DirectFB screen and encoders, the current output state (resolution,
// aspect ratio, scale mode) and the boot resolution file. Created by the controller's
// start with the core's DirectFB, the tuner manager and the resolution manager. Called on
// the GUI thread during start and stop, on "STBmain" afterwards.
#include <directfb.h>

#include <cstdint>

#include "KvQSTBOutputInterface.h"
#include "ormelStbShowChannelData.h"

struct outputInfo;
class KvQSTBResizeInterface;

class COrmelDFBInterface {
public:
    using Resolution = KvQSTBOutputInterface::Resolution;
    using Ratio = KvQSTBOutputInterface::Ratio;
    using VideoMode = KvQSTBOutputInterface::VideoMode;

    virtual ~COrmelDFBInterface() = default;

    // Resets the output description before start-up.
    virtual void outputInit(COrmelStbShowChannelData* payload) = 0;
    // Start-up: 0, or throws COrmelStbException 107 on a DirectFB failure.
    virtual int32_t init(COrmelStbShowChannelData* payload, KvQSTBResizeInterface* resize) = 0;
    virtual int32_t initQtSettings(COrmelStbShowChannelData* payload) = 0;
    // Called when the core releases DirectFB.
    virtual void terminate() = 0;

    virtual outputInfo* getOutputInfo() = 0;
    virtual IDirectFBScreen* getScreen() = 0;
    virtual bool isHDMISupported(int encoder) = 0;
    virtual int calcDigitalEncoderIndex() = 0;
    virtual int calcAnalogEncoderIndex() = 0;
    virtual void calcEncoderIndices() = 0;

    virtual VideoMode getCurrentScale() = 0;
    virtual void setCurrentScale(VideoMode mode) = 0;
    // 106 outside 1..4; changed tells whether the mode is new.
    virtual int32_t setAutoScale(VideoMode mode, bool& changed) = 0;
    virtual Ratio getCurrentAspectRatio() = 0;
    virtual void setCurrentAspectRatio(Ratio ratio) = 0;
    // 106 outside 1..5; changed tells whether a resolution was applied.
    virtual int32_t setAspectRatio(Ratio ratio, Resolution resolution, bool& changed) = 0;
    virtual Resolution getCurrentResolution() = 0;
    virtual void setCurrentResolution(Resolution resolution) = 0;
    // frameBuffer in: resize the frame buffer; out: whether the resolution changed.
    virtual int32_t setResolution(Resolution resolution, bool* frameBuffer) = 0;
    virtual int calcCurrentResolutionIndex() = 0;
    virtual int32_t saveNewResolutionBootFile(Resolution resolution) = 0;
    virtual int32_t getDirectfbScreeninfo(int layer, int& width, int& height) = 0;
    virtual int32_t calcDefaultOutputDimensions(destDimensions_t* dims) = 0;
    virtual bool checkOutputDimensions(COrmelStbShowChannelData* payload) = 0;
};
