#pragma once
// The display owner: reads the DirectFB screen's encoders into the output description at
// start-up, picks the digital (HDMI) and the analogue encoder, has the resolution manager
// build its table from the analogue one, takes the start settings from the start payload,
// then holds the current output state (resolution, aspect ratio, scale mode, zoom) and
// writes the name of a newly chosen resolution to the boot resolution file
// "/dvbfiles/resolution" for the box's next start.
//
// Threads: outputInit and init run on the GUI thread during the core's start; everything
// else on "STBmain". init blocks on DirectFB; setResolution on the frame-buffer device and
// the file system (the boot file is synced). Owns the output description; the DirectFB
// interface, the tuner manager and the resolution manager are the caller's.
#include <directfb.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "ormelDFBInterface.h"
#include "ormelDFBOutputInfo.h"

class COrmelStbDvbInterface;
class COrmelStbResolutionInterface;

class COrmelDFB : public COrmelDFBInterface {
public:
    // Where the start settings and the frame-buffer size go. Unset entries are skipped,
    // except setupFrameBuffer, which by default sizes "/dev/fb0" for the current resolution
    // (1280 x 720 for 3 and 6, else 720 x 576).
    struct Peers {
        std::function<void(int level)> setVolumeLevel;        // the sound object's remembered level
        std::function<void(int milliseconds)> setAudioDelay;  // the controller's audio delay
        std::function<void(int type)> storeAnalogOutputType;  // the wrapper's analogue output type
        std::function<void()> setupFrameBuffer;
    };

    static constexpr const char* kBootFile = "/dvbfiles/resolution";

    COrmelDFB(IDirectFB* directfb, COrmelStbDvbInterface* dvb, COrmelStbResolutionInterface* resolution);
    COrmelDFB(IDirectFB* directfb, COrmelStbDvbInterface* dvb, COrmelStbResolutionInterface* resolution,
              Peers peers);
    ~COrmelDFB() override;

    void outputInit(COrmelStbShowChannelData* payload) override;
    int32_t init(COrmelStbShowChannelData* payload, KvQSTBResizeInterface* resize) override;
    int32_t initQtSettings(COrmelStbShowChannelData* payload) override;
    void terminate() override;

    outputInfo* getOutputInfo() override { return &info_; }
    IDirectFBScreen* getScreen() override { return screen_; }
    bool isHDMISupported(int encoder) override;
    int calcDigitalEncoderIndex() override;
    int calcAnalogEncoderIndex() override;
    void calcEncoderIndices() override;
    int digitalEncoderIndex() const { return digital_; }
    int analogEncoderIndex() const { return analog_; }

    VideoMode getCurrentScale() override { return info_.autoScale; }
    void setCurrentScale(VideoMode mode) override { info_.autoScale = mode; }
    int32_t setAutoScale(VideoMode mode, bool& changed) override;
    Ratio getCurrentAspectRatio() override { return info_.aspectRatio; }
    void setCurrentAspectRatio(Ratio ratio) override { info_.aspectRatio = ratio; }
    int32_t setAspectRatio(Ratio ratio, Resolution resolution, bool& changed) override;
    Resolution getCurrentResolution() override;
    void setCurrentResolution(Resolution resolution) override;
    int32_t setResolution(Resolution resolution, bool* frameBuffer) override;
    int calcCurrentResolutionIndex() override;
    int32_t saveNewResolutionBootFile(Resolution resolution) override;
    int32_t getDirectfbScreeninfo(int layer, int& width, int& height) override;
    int32_t calcDefaultOutputDimensions(destDimensions_t* dims) override;
    bool checkOutputDimensions(COrmelStbShowChannelData* payload) override;

    COrmelStbDvbInterface* getDvb() const { return dvb_; }
    KvQSTBResizeInterface* getResizeInterface() const { return resize_; }
    // The DirectFB screen size start-up chose.
    int screenWidth() const { return screenWidth_; }
    int screenHeight() const { return screenHeight_; }

private:
    void check(DFBResult result, int line);
    int describedEncoders() const;

    IDirectFB* directfb_;
    COrmelStbDvbInterface* dvb_;
    COrmelStbResolutionInterface* resolution_;
    Peers peers_;
    int encoders_ = 0;
    outputInfo info_{};
    int screenWidth_ = 0;
    int screenHeight_ = 0;
    IDirectFBScreen* screen_ = nullptr;
    KvQSTBResizeInterface* resize_ = nullptr;
    int analog_ = -1;
    int digital_ = -1;
};
