// The recording player's table: ICEDVR's members with the DirectFB manager's.
#include "ice/player_wiring.h"

#include <atomic>

#include "ice/icedvr.h"
#include "ice/ice_video.h"
#include "ice/ice_video_state.h"
#include "ice/playback_thread.h"

namespace stb::ice::playerWiring {
namespace {
// Null until install stores the manager's functions. The table's lambdas capture nothing, so they
// can be plain function pointers, and reach these functions through the atomics.
std::atomic<int (*)(int, int, int, int)> trickModeCall{nullptr};
std::atomic<int (*)(int, int)> sdUpscalingCall{nullptr};

// ICEDVR fills the table first, so the three members assigned after it win over whatever it put
// there.
const PlaybackThread_Hooks kTable = [] {
    PlaybackThread_Hooks h{};
    ICEDVR_PlaybackHooks(&h);
    h.videoPid = [] { return ICE_VideoPid(&videoState()); };
    h.videoSetupTrickMode = [](int layer, int direction, int speedIndex, int reset) {
        // One load into a local keeps the null test and the call on the same pointer; without a
        // function the hook returns 0.
        auto call = trickModeCall.load();
        return call ? call(layer, direction, speedIndex, reset) : 0;
    };
    h.videoSetupSdUpscaling = [](int layer, int on) {
        auto call = sdUpscalingCall.load();
        return call ? call(layer, on) : 0;
    };
    return h;
}();
}  // namespace

// The functions are stored before the table is handed over, so a hook called through it from then
// on finds them.
void install(int (*trickMode)(int, int, int, int), int (*sdUpscaling)(int, int)) {
    trickModeCall.store(trickMode);
    sdUpscalingCall.store(sdUpscaling);
    PlaybackThread_setHooks(&kTable);
}

// These five run straight through on the caller's thread; nothing is queued or locked here.
void videoStarted() { PlaybackThread_notifyVideoStarted(); }
void audioStarted() { PlaybackThread_notifyAudioStarted(); }
void videoExhausted() { PlaybackThread_notifyVideoExhausted(); }
void audioExhausted() { PlaybackThread_notifyAudioExhausted(); }
void frameDisplayed() { PlaybackThread_notifyFrameDisplayed(); }

}  // namespace stb::ice::playerWiring
