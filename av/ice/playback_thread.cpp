// The recording player (first cut: the interface; playback follows).
#include "ice/playback_thread.h"

#include <atomic>

namespace {
std::atomic<const PlaybackThread_Hooks*> hooksInstalled{nullptr};
}

extern "C" {

void PlaybackThread_setHooks(const PlaybackThread_Hooks* hooks) { hooksInstalled.store(hooks); }

_PlaybackThreadHandle_* PlaybackThread_initialise(int, void*) { return nullptr; }
int PlaybackThread_start(_PlaybackThreadHandle_*, const char*, int, int, varer_bool) { return 0; }
void PlaybackThread_stop(_PlaybackThreadHandle_*) {}
void PlaybackThread_terminate(_PlaybackThreadHandle_*) {}
int PlaybackThread_getPosition(_PlaybackThreadHandle_*) { return 0; }
int PlaybackThread_setPosition(_PlaybackThreadHandle_*, int) { return 0; }
int PlaybackThread_getSpeed(_PlaybackThreadHandle_*) { return 1000; }
int PlaybackThread_setSpeed(_PlaybackThreadHandle_*, int) { return 0; }
void PlaybackThread_notifyAudioStarted(void) {}
void PlaybackThread_notifyVideoStarted(void) {}
void PlaybackThread_notifyAudioExhausted(void) {}
void PlaybackThread_notifyVideoExhausted(void) {}
void PlaybackThread_notifyFrameDisplayed(void) {}
}
