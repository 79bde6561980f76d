// The analogue output resolution: outputs muted, the screen switched, the SCART output
// mode, aspect and the video windows re-applied.
#include <cstdio>

#include "ice/ice_audio.h"
#include "ice/ice_audio_state.h"
#include "ice/ice_config.h"
#include "ice/ice_hdmi.h"
#include "ice/ice_scart.h"

namespace {

// One row per public mode number, so the order of the table is part of the interface: mode 4, for
// example, selects 64, 64, 2 with a 1280 by 720 picture marked HD. A new row also needs the range
// check in ICE_SetAnalogResolution widened.
struct Mode {
    int resolution, frequency, scan, width, height, hd;
};
// Resolution, frequency and scan codes as the platform's DirectFB takes them.
constexpr Mode kModes[] = {
    {4, 32, 1, 720, 576, 0},  {64, 32, 2, 1280, 720, 1}, {4096, 32, 1, 1920, 1080, 1},
    {4, 64, 1, 720, 576, 0},  {64, 64, 2, 1280, 720, 1}, {4096, 64, 1, 1920, 1080, 1},
};
constexpr const char* kAnalogueEncoder = "/dev/vdenc/renderer0/vdenc1";

// A failed step is only printed and the sequence goes on, so a mute that fails cannot keep the
// later unmute steps from running.
void step(bool ok, const char* failure) {
    if (!ok) std::printf("%s\n", failure);
}

// A hook that is not installed counts as success, so no error is printed for it.
bool call(int (*fn)()) { return fn == nullptr || fn(); }

}  // namespace

extern "C" {

int ICE_AnalogResolutionInit(void) { return 1; }

// Only a mode outside 0 to 5 gives 0, before anything has changed; failures of single steps are
// printed and the result is still 1.
int ICE_SetAnalogResolution(int mode) {
    if (mode < 0 || mode > 5) {
        std::printf("ICE_SetAnalogResolution with wrong resolution\n");
        return 0;
    }
    const Mode& m = kModes[mode];
    current_hor_screen_resolution = m.width;
    current_ver_screen_resolution = m.height;
    current_output_resolution_is_HD = m.hd;
    const ICE_DirectFBHooks* h = ICE_GetDirectFBHooks();
    // Asked once and kept, so that the hide and mute before the switch are matched by the show and
    // volume restore after it.
    const bool videoInUse = h->instanceSetup != nullptr && h->instanceSetup() == 2;
    ICE_Audio& audio = stb::ice::audioState();
    // Taken before the mute, so the last step has the level to return to whatever the mute leaves
    // in the shared state.
    const int volume = audio.volume;
    if (videoInUse) {
        step(call(h->videoHide), "ICE_AnalogSetResolution: hide video -> ERROR");
        step(ICE_AudioVolume(&audio, 0) == 1, "ICE_AnalogSetResolution: mute audio -> ERROR");
    }
    step(ICE_HDMIMute() == 1, "ICE_AnalogSetResolution: mute HDMI -> ERROR");
    ICE_SetAnalogOutputMute(kAnalogueEncoder, 1);
    bAnalogOutputIsMuted = 1;
    if (h->setScreenResolution != nullptr) h->setScreenResolution(2, m.resolution, m.frequency, m.scan);
    step(ICE_ScartSetVideoOutputMode(0, current_video_output_mode) == 1,
         "ICE_AnalogSetResolution: redo video output mode of SCART -> ERROR");
    ICE_SetAnalogOutputMute(kAnalogueEncoder, 0);
    bAnalogOutputIsMuted = 0;
    step(ICE_HDMIUnmute() == 1, "ICE_AnalogSetResolution: unmute HDMI -> ERROR");
    step(ICE_ScartSetAspectRatio(0, current_video_aspect_ratio) == 1,
         "ICE_AnalogSetResolution: redo scart aspect ratio of SCART -> ERROR");
    if (videoInUse) {
        step(call(h->videoRedoPosition), "ICE_AnalogSetResolution: redo video scaling -> ERROR");
        step(call(h->videoShow), "ICE_AnalogSetResolution: show video -> ERROR");
        step(ICE_AudioVolume(&audio, volume) == 1, "ICE_AnalogSetResolution: unmute audio -> ERROR");
    }
    return 1;
}

}  // extern "C"
