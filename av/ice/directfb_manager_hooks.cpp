// What the device layer asks of the DirectFB manager and the video functions, installed
// as its hook table, the decoder-buffer occupancy query and the clock words of the STC;
// and the recording player's one table (ICEDVR's members with the manager's) with the
// provider notifications that reach the player.
#include <cmath>

#include "ice/directfb_manager.h"
#include "ice/directfb_manager_state.h"
#include "ice/frontend_reader.h"
#include "ice/ice_config.h"
#include "ice/ice_stc.h"
#include "ice/ice_video.h"
#include "ice/ice_video_state.h"
#include "ice/player_wiring.h"

namespace {

ICE_VideoHandle* video() { return &stb::ice::videoState(); }

// Turns a getter's seconds into rounded milliseconds: 12.3456 s gives 12346. A getter that finds
// no provider returns non-zero and this gives -1, which callers can tell from a position of 0.
long long toMs(int (*get)(int, double*), int layer) {
    double s = 0;
    if (get(layer, &s) != 0) return -1;
    return std::llround(s * 1000.0);
}

// Reads the clock words from the shared video state, not from a provider, and so answers 1 whether
// or not anything plays.
int clockWords(uint32_t clock[2]) {
    const ICE_Video& v = stb::ice::videoState();
    clock[0] = v.clock[0].load();
    clock[1] = v.clock[1].load();
    return 1;
}

// Built once by a lambda called on the spot, so the table can be const. The braces set members not
// assigned below to null. The lambdas capture nothing, which lets them convert to plain C function
// pointers.
const ICE_DirectFBHooks kHooks = [] {
    ICE_DirectFBHooks h{};
    h.init = [](void* dfb) { return DirectFBManager_init(static_cast<IDirectFB*>(dfb)); };
    h.terminate = DirectFBManager_terminate;
    h.stopRunningVideo = [] {
        // A PID of -1 means that no video runs, and then there is nothing to stop.
        if (ICE_VideoPid(video()) != -1) ICE_VideoStop(video());
    };
    h.startAudio = [](const char* path, int layer, const char* codec, int live) {
        return DirectFBManager_startAudio(path, layer, codec, live);
    };
    // The manager's function returns nothing while the hook must give a result; the comma operator
    // calls it and then yields 1. The other hooks of this form report success in the same way,
    // whatever happened inside.
    h.stopAudio = [](int layer) { return DirectFBManager_stopAudio(layer), 1; };
    h.setVideoAspectRatio = [](int output, int ratio) { return DirectFBManager_SetVideoAspectRatio(output, ratio), 1; };
    h.setVideoOutputMode = [](int output, int mode) { return DirectFBManager_SetVideoOutputMode(output, mode), 1; };
    // DirectFB's success is 0 and the hook's is 1, so the result is compared here and not passed
    // through.
    h.setLayerOpacity = [](int layer, unsigned char opacity) {
        return DirectFBManager_setOpacity(layer, opacity) == DFB_OK ? 1 : 0;
    };
    h.instanceSetup = DirectFBManager_InstanceSetup;
    // The device layer's mode table gives the kit's frequency values.
    h.setScreenResolution = [](int screen, int resolution, int frequency, int scan) {
        // Only the frequency is translated; resolution and scan mode are cast, so callers must
        // pass DirectFB's own values for these.
        DirectFBManager_setScreenResolution(screen, DFBScreenOutputResolution(resolution),
                                            chip_dfb_frequency_from_kit(unsigned(frequency)),
                                            DFBScreenEncoderScanMode(scan));
        return 1;
    };
    h.videoHide = [] { return ICE_VideoHide(video()); };
    h.videoShow = [] { return ICE_VideoShow(video()); };
    // Applies the stored source and destination rectangles again, without changing them.
    h.videoRedoPosition = [] {
        const ICE_Video& v = stb::ice::videoState();
        return ICE_VideoPosition(video(), &v.source, &v.destination);
    };
    h.stopVideo = [](int layer) { return DirectFBManager_stopVideo(layer), 1; };
    h.stopVideoProvider = [](int layer, int release) { return DirectFBManager_stopVideoProvider(layer, release), 1; };
    h.setAudioLoop = [](int layer, int loop) { return DirectFBManager_setAudioLoop(layer, loop), 1; };
    // The last three arguments are ignored. Playback started this way has no play context, no
    // stream attributes and no forced front-end sync.
    h.startVideoProvider = [](const char* path, int layer, int restart, const char* videoCodec, const char* audioCodec,
                              int, int, int) {
        return DirectFBManager_startVideoProvider(path, layer, restart, videoCodec, audioCodec, nullptr, nullptr, 0);
    };
    h.videoSetMaxSmoothSpeed = [](int layer, int speed) { return DirectFBManager_videoSetMaxSmoothSpeed(layer, speed), 1; };
    h.getPosition = [](int layer) { return toMs(DirectFBManager_getMediaPosition, layer); };
    h.getDuration = [](int layer) { return toMs(DirectFBManager_getMediaDuration, layer); };
    h.setAudioSpeed = [](int layer, double speed) { return DirectFBManager_setAudioSpeed(layer, speed), 1; };
    // The hook counts in milliseconds and the manager in seconds: 1500 becomes 1.5.
    h.setMediaPosition = [](int layer, long long ms) {
        return DirectFBManager_setMediaPosition(layer, double(ms) / 1000.0), 1;
    };
    return h;
}();

namespace pw = stb::ice::playerWiring;
const DirectFBManager_PlaybackNotifier kPlayerNotifier = {pw::videoStarted, pw::audioStarted, pw::videoExhausted,
                                                          pw::audioExhausted, pw::frameDisplayed};

}  // namespace

namespace stb::dfbm {

// Only hands over pointers and starts nothing, so it can run before DirectFBManager_init and again
// from it. The tables are passed by address and must live as long as the program, which is why
// they are namespace constants.
void installHooks() {
    ICE_SetDirectFBHooks(&kHooks);
    pvr_setBufferOccupancyQuery(DirectFBManager_GetVideoProviderBufferOccupancy);
    ICE_StcSetClockSource(clockWords);
    // The player's table expects functions returning int; these two wrappers add the 1 that the
    // manager's void functions lack.
    pw::install(
        [](int layer, int direction, int speedIndex, int reset) {
            return DirectFBManager_videoSetupTrickMode(layer, direction, speedIndex, reset), 1;
        },
        [](int layer, int on) { return DirectFBManager_videoSetupSdUpscaling(layer, on), 1; });
    DirectFBManager_setPlaybackNotifier(&kPlayerNotifier);
}

}  // namespace stb::dfbm

extern "C" void DirectFBManager_installHooks(void) { stb::dfbm::installHooks(); }
