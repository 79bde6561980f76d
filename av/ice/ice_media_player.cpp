// The media player on the video provider of layer 2.
#include "ice/ice_media_player.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "ice/ice_config.h"

// Plays a selected file on layer 2 through the DirectFB hooks and keeps one static state for it.
// ICE_MediaPlayerSelectStream stores the path and selection, which ICE_MediaPlayerPlay then uses;
// a stream must therefore be selected first. The callback and its user data are only stored here,
// and the provider's event thread fetches them through ICE_MediaPlayerInstance and
// ICE_MediaPlayerCallback. Each hook is checked for null before it is called.
struct ICE_MediaPlayer {
    char path[PATH_MAX] = {0};
    int speed = 1000;
    int selection = 0;
    ICE_MediaPlayerEventCallback callback = nullptr;
    void* second = nullptr;
    void* userData = nullptr;
};

namespace {

constexpr int kLayer = 2;
ICE_MediaPlayer media_player_handle;

}  // namespace

extern "C" {

// Gives the same pointer each time. The path, selection and speed from earlier use stay in place.
ICE_MediaPlayerHandle* ICE_MediaPlayerOpen(void) {
    media_player_handle.callback = nullptr;
    media_player_handle.userData = nullptr;
    return &media_player_handle;
}

// Clears the callbacks but does not stop playback, which needs ICE_MediaPlayerStop. The state is
// static, so nothing is freed.
void ICE_MediaPlayerClose(ICE_MediaPlayerHandle* handle) {
    if (handle == nullptr) return;
    handle->callback = nullptr;
    handle->second = nullptr;
    handle->userData = nullptr;
}

int ICE_MediaPlayerSelectStream(ICE_MediaPlayerHandle* handle, const char* path, int selection) {
    if (handle == nullptr || path == nullptr) return 0;
    // A longer path is refused, never cut: a cut path names another file.
    if (std::strlen(path) >= sizeof handle->path) {
        std::printf("ICE_MediaPlayerSelectStream: the path is too long (%zu bytes)\n", std::strlen(path));
        return 0;
    }
    std::snprintf(handle->path, sizeof handle->path, "%s", path);
    handle->selection = selection;
    return 1;
}

int ICE_MediaPlayerSetCallbacks(ICE_MediaPlayerHandle* handle, ICE_MediaPlayerEventCallback callback, void* second,
                                void* userData) {
    if (handle == nullptr) return 0;
    handle->callback = callback;
    handle->second = second;
    handle->userData = userData;
    return 1;
}

int ICE_MediaPlayerPlay(ICE_MediaPlayerHandle* handle, ICE_MediaPlayerEventCallback callback, void* second,
                        void* userData, int loop) {
    // The callbacks are stored before the provider starts, so its first event already finds them.
    // This call also turns away a null handle before the fields below are read.
    if (!ICE_MediaPlayerSetCallbacks(handle, callback, second, userData)) return 0;
    if (handle->selection == 1) return 1;
    const ICE_DirectFBHooks* h = ICE_GetDirectFBHooks();
    // Checked before anything is stopped, so without a provider the running video continues.
    if (h->startVideoProvider == nullptr) {
        std::printf("ICE_MediaPlayerPlay: no video provider for %s\n", handle->path);
        return 0;
    }
    // Whatever runs on the layer is stopped first, and the loop setting is made before the new
    // provider starts.
    if (h->stopVideo != nullptr) h->stopVideo(kLayer);
    if (h->stopVideoProvider != nullptr) h->stopVideoProvider(kLayer, 1);
    if (h->setAudioLoop != nullptr) h->setAudioLoop(kLayer, loop != 0);
    const int started = h->startVideoProvider(handle->path, kLayer, 1, "MPEG2", "MP3", 0, 0, 0);
    if (h->videoSetMaxSmoothSpeed != nullptr) h->videoSetMaxSmoothSpeed(kLayer, 7);
    return started ? 1 : 0;
}

int ICE_MediaPlayerStop(ICE_MediaPlayerHandle* handle) {
    if (handle == nullptr) return 0;
    if (handle->selection == 1) return 1;
    const ICE_DirectFBHooks* h = ICE_GetDirectFBHooks();
    if (h->stopVideoProvider != nullptr) h->stopVideoProvider(kLayer, 1);
    // Turns looping off again. The callbacks stay registered until they are replaced or the player
    // is closed or opened again.
    if (h->setAudioLoop != nullptr) h->setAudioLoop(kLayer, 0);
    return 1;
}

long long ICE_MediaPlayerGetPosition(ICE_MediaPlayerHandle* handle) {
    const ICE_DirectFBHooks* h = ICE_GetDirectFBHooks();
    if (handle == nullptr || h->getPosition == nullptr) return -1;
    return h->getPosition(kLayer);
}

long long ICE_MediaPlayerGetDuration(ICE_MediaPlayerHandle* handle) {
    const ICE_DirectFBHooks* h = ICE_GetDirectFBHooks();
    if (handle == nullptr || h->getDuration == nullptr) return -1;
    return h->getDuration(kLayer);
}

int ICE_MediaPlayerSetPosition(ICE_MediaPlayerHandle* handle, long long positionMs) {
    const ICE_DirectFBHooks* h = ICE_GetDirectFBHooks();
    if (handle != nullptr && h->setMediaPosition != nullptr) h->setMediaPosition(kLayer, positionMs);
    return 0;
}

// Gives the last value stored, not one asked from the provider.
int ICE_MediaPlayerGetSpeed(ICE_MediaPlayerHandle* handle) { return handle == nullptr ? 0 : handle->speed; }

int ICE_MediaPlayerSetSpeed(ICE_MediaPlayerHandle* handle, int speed) {
    if (handle == nullptr) return 0;
    // Stored even when there is no speed hook; ICE_MediaPlayerPlay does not apply it to a new
    // start.
    handle->speed = speed;
    std::printf("[ICE_MediaPlayer] :: set the player speed %f\n", speed / 1000.0);
    const ICE_DirectFBHooks* h = ICE_GetDirectFBHooks();
    // Dividing by 1000.0 keeps the fraction: 1500 gives 1.5, where an integer division would give
    // 1.
    if (h->setAudioSpeed != nullptr) h->setAudioSpeed(kLayer, speed / 1000.0);
    return 1;
}

ICE_MediaPlayerHandle* ICE_MediaPlayerInstance(void) { return &media_player_handle; }

const char* ICE_MediaPlayerPath(const ICE_MediaPlayerHandle* handle) { return handle == nullptr ? "" : handle->path; }

ICE_MediaPlayerEventCallback ICE_MediaPlayerCallback(const ICE_MediaPlayerHandle* handle, void** userData) {
    if (handle == nullptr) return nullptr;
    // userData is written only for a valid handle and may be null when the caller needs just the
    // callback.
    if (userData != nullptr) *userData = handle->userData;
    return handle->callback;
}

}  // extern "C"
