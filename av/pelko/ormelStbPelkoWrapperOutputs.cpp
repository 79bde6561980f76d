// The wrapper's outputs: SCART, analogue mode, HDMI, the screen's aspect and resolution,
// the frame buffer, the main video layer, picture windows and the volume.
#include "ormelStbCodes.h"
#include "ormelStbLog.h"
#include "ormelStbPelkoWrapper.h"
#include "ormelStbOutputModes.h"
#include "video/ormelStbWindow.h"

using Resolution = KvQSTBOutputInterface::Resolution;
using Ratio = KvQSTBOutputInterface::Ratio;

namespace {
// The opacity calls and the lip-sync delay below both address this DirectFB layer.
constexpr int kMainVideoLayer = 2;
// Clears the lowest bit, so an odd value goes down to the even one below it: 101 becomes 100, -3
// becomes -4.
int even(int v) { return v & ~1; }
}  // namespace

// Only the value 1 switches SCART 0 on; 0, 2 or -1 all switch it off. The device layer answers 1
// for success, which is turned here into the wrapper's own convention of 0 for success and a code
// for failure.
int32_t COrmelStbPelkoWrapper::pelkoScartSwitch(int on) {
    ormelLog(O_STB_LOG_INF, "%s: scart=%d\n", __PRETTY_FUNCTION__, on);
    if (ICE_ScartOnOff(0, on == 1) == 1) return 0;
    ormelLog(O_STB_LOG_ERR, "%s: ICE_ScartOnOff failed\n", __PRETTY_FUNCTION__);
    return O_STB_BAD_PARAMETER;
}

// Takes the state as a plain bool and, unlike pelkoScartSwitch, logs nothing.
int32_t COrmelStbPelkoWrapper::pelkoSetScartOnOff(bool on) {
    return ICE_ScartOnOff(0, on) == 1 ? 0 : O_STB_BAD_PARAMETER;
}

// Sets the video mode of SCART 0 or 1, then switches SCART on. Any other number skips the mode but
// still reaches the switch, and the return value is that of the switch alone.
int32_t COrmelStbPelkoWrapper::pelkoSetAnalogOutput(int scart, int outputType) {
    ormelLog(O_STB_LOG_INF, "%s: ENTER scart=%d outputType=%d\n", __PRETTY_FUNCTION__, scart, outputType);
    if (scart == 0 || scart == 1) {
        // Type 1 becomes device mode 0; every other type becomes mode 1.
        const int mode = outputType == 1 ? 0 : 1;
        ormelLog(O_STB_LOG_INF, "%s: videoOutputMode=%d\n", __PRETTY_FUNCTION__, mode);
        // The type is stored only once the device has taken the mode, so analogOutputType_ keeps
        // the last accepted one after a refusal.
        if (ICE_ScartSetVideoOutputMode(scart, mode) == 1) analogOutputType_.store(outputType);
    }
    // The switch works on SCART 0 whichever number was passed in.
    return pelkoScartSwitch(1);
}

int32_t COrmelStbPelkoWrapper::pelkoSetScartAspectRatio(uint8_t scart, Ratio ratio) {
    return ICE_ScartSetAspectRatio(scart, ormel::output::convertScartAspectratio(ratio)) == 1 ? 0 : O_STB_BAD_PARAMETER;
}

// Code 1 selects 16:9 and any other value 4:3, on SCART 0 only.
int32_t COrmelStbPelkoWrapper::pelkoSetScartWSSAspectRatio(int code) {
    return ICE_ScartSetAspectRatio(0, code == 1 ? ICE_SCART_ASPECT_16_9 : ICE_SCART_ASPECT_4_3) == 1
               ? 0
               : O_STB_BAD_PARAMETER;
}

bool COrmelStbPelkoWrapper::pelkoSetAnalogResolution(Resolution resolution) {
    return ICE_SetAnalogResolution(ormel::output::convertPelkoAnalogResolution(resolution)) == 1;
}

bool COrmelStbPelkoWrapper::pelkoHDMISetResolution(Resolution resolution, bool flag) {
    return ICE_HDMISetResolution(ormel::output::convertHDMIoutputResolution(resolution), flag) == 1;
}

// The size comes from currentResolution(), so the frame buffer follows the resolution in force at
// the moment of the call.
void COrmelStbPelkoWrapper::pelkoSetupFBResolution() {
    ormelLog(O_STB_LOG_INF, "%s: ENTER \n", __PRETTY_FUNCTION__);
    int width = 0, height = 0;
    ormel::output::frameBufferSize(currentResolution(), width, height);
    DirectFBManager_SetupFBResolution("/dev/fb0", width, height);
}

void COrmelStbPelkoWrapper::pelkoClearMainScreen() {
    int width = 0, height = 0;
    ormel::output::frameBufferSize(currentResolution(), width, height);
    DirectFBManager_clearMainScreen(width, height);
    ormelLog(O_STB_LOG_INF, "%s: ENTER \n", __PRETTY_FUNCTION__);
}

// Makes the layer fully transparent without touching the decoder or its windows;
// pelkoRestoreMainSurface brings the picture back with opacity 255.
void COrmelStbPelkoWrapper::pelkoClearMainSurface() {
    ormelLog(O_STB_LOG_INF, "%s: ENTER \n", __PRETTY_FUNCTION__);
    DirectFBManager_setOpacity(kMainVideoLayer, 0);
}

void COrmelStbPelkoWrapper::pelkoRestoreMainSurface() {
    ormelLog(O_STB_LOG_INF, "%s: ENTER \n", __PRETTY_FUNCTION__);
    DirectFBManager_setOpacity(kMainVideoLayer, 255);
}

// Applies a ratio in a fixed order: windows and output resolution, SCART on, frame buffer, and
// last the picture's position. Without a video handle the outputs and the frame buffer are still
// set and only the window steps are skipped. The result is that of the SCART switch unless an
// earlier step or the positioning fails.
int32_t COrmelStbPelkoWrapper::pelkoChangeScreenAspectRatio(Ratio ratio) {
    ICE_VideoHandle* video = getPelkoVideoHandle(0);
    ICE_DisplayWindow source{}, destination{};
    if (video) {
        ICE_VideoGetWindows(video, &source, &destination);
        // Only the origins are reset; the sizes read from the device stay unless a branch below
        // replaces them.
        source.x = source.y = destination.x = destination.y = 0;
    }
    // The scale is used for the log line only, with 1 when no peer supplies it.
    const int scale = peers_.currentVideoScale ? int(peers_.currentVideoScale()) : 1;
    ormelLog(O_STB_LOG_INF, "%s: ENTER ratio=%d\n", __PRETTY_FUNCTION__, int(ratio));
    ormelLog(O_STB_LOG_INF, "%s: ENTER ratio=%d video mode=%d\n", __PRETTY_FUNCTION__, int(ratio), scale);
    const Resolution resolution = currentResolution();
    if (ratio == KvQSTBOutputInterface::RATIO_4_3) {
        const int32_t scart = pelkoSetScartAspectRatio(0, ratio);
        source.width = destination.width = 720;
        source.height = destination.height = 576;
        if (video) ICE_VideoSetWindows(video, &source, &destination);
        // Checked after the windows are set, so a refused SCART ratio leaves them at 720x576 but
        // returns before the switch and the frame buffer.
        if (scart != 0) return O_STB_BAD_PARAMETER;
    } else if (ratio == KvQSTBOutputInterface::RATIO_16_9) {
        // Without HD support 16:9 changes neither windows nor resolution and goes straight on to
        // the SCART switch.
        if (peers_.isHDsupported && peers_.isHDsupported()) {
            source.width = 1280;
            source.height = 720;
            // Resolution value 6 stretches the 1280x720 source to 1920x1080; every other value
            // keeps it at 1280x720.
            destination.width = int(resolution) == 6 ? 1920 : 1280;
            destination.height = int(resolution) == 6 ? 1080 : 720;
            if (video) ICE_VideoSetWindows(video, &source, &destination);
            // The resolution goes to one output only: HDMI when a peer reports it present,
            // otherwise the analogue one.
            const bool ok = (peers_.isHDMIpresent && peers_.isHDMIpresent()) ? pelkoHDMISetResolution(resolution, false)
                                                                              : pelkoSetAnalogResolution(resolution);
            if (!ok) return O_STB_BAD_PARAMETER;
        }
    } else {
        // Any other ratio falls back to 4:3 on SCART, and the results of both calls are ignored.
        pelkoSetScartAspectRatio(0, KvQSTBOutputInterface::RATIO_4_3);
        ICE_SetAnalogResolution(0);
    }
    // Kept until the end, so a failed switch does not stop the frame buffer and the picture from
    // being set up.
    const int32_t scart = pelkoScartSwitch(1);
    pelkoSetupFBResolution();

    int32_t screenWidth = 1280, screenHeight = 720;
    // The peer's screen size wins; without it the size is worked out from the aspect ratio, with 3
    // used when that peer is missing too.
    if (peers_.screenSize)
        peers_.screenSize(screenWidth, screenHeight);
    else
        ormel::output::directfbScreenSize(peers_.currentAspectRatio ? int(peers_.currentAspectRatio()) : 3,
                                          screenWidth, screenHeight);
    int32_t fullWidth = 1280, fullHeight = 720;
    // The destination stays 1280x720 when no peer is set.
    if (peers_.destinationRectangle) peers_.destinationRectangle(fullWidth, fullHeight);
    const ICE_DisplayWindow input{0, 0, screenWidth, screenHeight};
    const ICE_DisplayWindow output{0, 0, fullWidth, fullHeight};
    ormelLog(O_STB_LOG_INF,
             "%s:  inputWindow.width=%d inputWindow.height=%d outputWindow.width=%d outputWindow.height=%d\n",
             __PRETTY_FUNCTION__, input.width, input.height, output.width, output.height);
    if (!video) return scart;
    if (!pelkoSetVideoPosition(video, &input, &output)) {
        ormelLog(O_STB_LOG_ERR, "%s: PELKO ICE_VideoPosition failed\n", __PRETTY_FUNCTION__);
        return O_STB_BAD_PARAMETER;
    }
    return scart;
}

// Sorts the resolution by its numeric value: 0 to 7 lead to 16:9, 8 to 22 to 4:3 with 720x576
// windows, anything else to 4:3. Without a video handle it returns 0 at once and changes no
// output.
int32_t COrmelStbPelkoWrapper::pelkoChangeScreenResolution(Resolution resolution) {
    ormelLog(O_STB_LOG_INF, "%s: ENTER resolution=%d\n", __PRETTY_FUNCTION__, int(resolution));
    ICE_VideoHandle* video = getPelkoVideoHandle(0);
    if (!video) return 0;
    ICE_DisplayWindow source{}, destination{};
    ICE_VideoGetWindows(video, &source, &destination);
    source.x = source.y = destination.x = destination.y = 0;
    const int r = int(resolution);
    if (r >= 0 && r <= 7) {
        // Without HD support the sizes read from the device are written back as they were, with
        // only the origins moved to 0.
        if (peers_.isHDsupported && peers_.isHDsupported()) {
            source.width = 1280;
            source.height = 720;
            destination.width = r == 6 ? 1920 : 1280;
            destination.height = r == 6 ? 1080 : 720;
        }
        ICE_VideoSetWindows(video, &source, &destination);
        // The ratio change reads currentResolution() itself; the resolution passed in here is not
        // handed on.
        return pelkoChangeScreenAspectRatio(KvQSTBOutputInterface::RATIO_16_9);
    }
    if (r >= 8 && r <= 22) {
        source.width = 720;
        source.height = 576;
        ICE_VideoSetWindows(video, &source, &destination);
        return pelkoChangeScreenAspectRatio(KvQSTBOutputInterface::RATIO_4_3);
    }
    // A value outside 0 to 22 keeps the window sizes the device reported.
    ICE_VideoSetWindows(video, &source, &destination);
    return pelkoChangeScreenAspectRatio(KvQSTBOutputInterface::RATIO_4_3);
}

// ---------------------------------------------------------------- picture windows

void COrmelStbPelkoWrapper::pelkoResetAFD(ICE_VideoHandle* handle) { ICE_ResetAFD(handle); }

void COrmelStbPelkoWrapper::pelkoResetAFDdevice(uint8_t device) {
    if (ICE_VideoHandle* v = getPelkoVideoHandle(device)) ICE_ResetAFD(v);
}

// A device without a handle counts as shown, whereas pelkoVideoHideDevice reports false for it.
bool COrmelStbPelkoWrapper::pelkoVideoShowDevice(uint8_t device) {
    ICE_VideoHandle* v = getPelkoVideoHandle(device);
    return !v || ICE_VideoShow(v) == 1;
}

bool COrmelStbPelkoWrapper::pelkoVideoHideDevice(uint8_t device) {
    ICE_VideoHandle* v = getPelkoVideoHandle(device);
    return v && ICE_VideoHide(v) == 1;
}

// Keeps no position of its own: it reads the windows the device holds and applies the same ones
// again. A missing handle counts as success.
bool COrmelStbPelkoWrapper::setLastVideoPosition(uint8_t device) {
    ICE_VideoHandle* v = getPelkoVideoHandle(device);
    if (!v) return true;
    ICE_DisplayWindow source{}, destination{};
    ICE_VideoGetWindows(v, &source, &destination);
    return ICE_VideoPosition(v, &source, &destination) == 1;
}

bool COrmelStbPelkoWrapper::pelkoSetVideoPosition(ICE_VideoHandle* handle, const ICE_DisplayWindow* source,
                                                  const ICE_DisplayWindow* destination) {
    return ICE_VideoPosition(handle, source, destination) == 1;
}

// A null window gives false, but a device without a handle gives true, since there is no picture
// to place. Unlike the rectangle setters below, the coordinates go on without rounding to even.
bool COrmelStbPelkoWrapper::pelkoSetVideoPositionOnDevice(uint8_t device, COrmelStbWindow* source,
                                                          COrmelStbWindow* destination) {
    if (!source || !destination) return false;
    ormelLog(O_STB_LOG_INF,
             " %s  : inpX=%d inpY=%d inpWdth=%d inpHeight=%d  outpX=%d outpY=%d outpWdth=%d outpHeight=%d\n",
             __PRETTY_FUNCTION__, source->getX(), source->getY(), source->getWidth(), source->getHeight(),
             destination->getX(), destination->getY(), destination->getWidth(), destination->getHeight());
    ICE_VideoHandle* v = getPelkoVideoHandle(device);
    if (!v) return true;
    const ICE_DisplayWindow in{source->getX(), source->getY(), source->getWidth(), source->getHeight()};
    const ICE_DisplayWindow out{destination->getX(), destination->getY(), destination->getWidth(),
                                destination->getHeight()};
    return ICE_VideoPosition(v, &in, &out) == 1;
}

// All four values are rounded down separately: 101, 51, 719, 405 is sent as 100, 50, 718, 404.
int COrmelStbPelkoWrapper::pelkoSetDestinationRectangle(unsigned int layer, int x, int y, int width, int height) {
    return int(DirectFBManager_setDestinationRectangle(int(layer), even(x), even(y), even(width), even(height)));
}

int COrmelStbPelkoWrapper::pelkoSetSourceRectangle(unsigned int layer, int x, int y, int width, int height) {
    return int(DirectFBManager_setSourceRectangle(int(layer), even(x), even(y), even(width), even(height)));
}

// ---------------------------------------------------------------- volume

bool COrmelStbPelkoWrapper::pelkoSetAudioVolume(ICE_AudioHandle* handle, unsigned int level) {
    return ICE_AudioVolume(handle, int(level)) == 1;
}

// A missing audio handle, as before the sound is started, gives the same code as a volume the
// device refuses.
int32_t COrmelStbPelkoWrapper::pelkoSetSoundVolume(int level) {
    ICE_AudioHandle* audio = getPelkoAudioHandle(0);
    if (!audio || !pelkoSetAudioVolume(audio, unsigned(level))) return O_STB_BAD_PARAMETER;
    return 0;
}

// Here a missing audio handle counts as success, unlike in pelkoSetSoundVolume.
bool COrmelStbPelkoWrapper::setAudioChannelMode(int mode) {
    ICE_AudioHandle* audio = getPelkoAudioHandle(0);
    if (!audio) return true;
    return ICE_SetAudioChannelMode(audio, convertAudioChannelMode(mode)) == 1;
}

void COrmelStbPelkoWrapper::pelkoAudioSetLipSyncDelay(int milliseconds) {
    ormelLog(O_STB_LOG_TRC, "%s ENTER lipsyncDelay=%d\n", __PRETTY_FUNCTION__, milliseconds);
    // The provider's delay is a thousand times finer than the parameter: 120 becomes 120000, and a
    // negative delay keeps its sign, so -300 becomes -300000.
    DirectFBManager_setAudioDelay(kMainVideoLayer, milliseconds * 1000);
}

void COrmelStbPelkoWrapper::pelkoAudioSetDigitalOut(ICE_AudioDigitalOut mode) { ICE_AudioSetDigitalOut(mode); }
