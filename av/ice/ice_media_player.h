#ifndef ICE_MEDIA_PLAYER_H
#define ICE_MEDIA_PLAYER_H
/*
 * The media player: an MP3 file played by the video provider of layer 2 (through the
 * DirectFB manager's hooks, ice_config.h). One player state.
 * Threads: the core's threads; the event callback is called on the provider's event
 * thread. Results 1/0.
 */
#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ICE_MediaPlayerEventCallback)(int event, int streamType, void* userData);

typedef struct ICE_MediaPlayer ICE_MediaPlayerHandle;

ICE_MediaPlayerHandle* ICE_MediaPlayerOpen(void);
void ICE_MediaPlayerClose(ICE_MediaPlayerHandle* handle);
/* Copies the path (a file's path as the system takes it: below PATH_MAX bytes; a longer one
 * is refused with 0). Selection 1: nothing is played by this player. */
int ICE_MediaPlayerSelectStream(ICE_MediaPlayerHandle* handle, const char* path, int selection);
int ICE_MediaPlayerSetCallbacks(ICE_MediaPlayerHandle* handle, ICE_MediaPlayerEventCallback callback, void* second,
                                void* userData);
int ICE_MediaPlayerPlay(ICE_MediaPlayerHandle* handle, ICE_MediaPlayerEventCallback callback, void* second,
                        void* userData, int loop);
int ICE_MediaPlayerStop(ICE_MediaPlayerHandle* handle);
/* Milliseconds; -1 for a null handle or when the provider cannot say. */
long long ICE_MediaPlayerGetPosition(ICE_MediaPlayerHandle* handle);
long long ICE_MediaPlayerGetDuration(ICE_MediaPlayerHandle* handle);
int ICE_MediaPlayerSetPosition(ICE_MediaPlayerHandle* handle, long long positionMs);
/* Thousandths of normal speed. */
int ICE_MediaPlayerGetSpeed(ICE_MediaPlayerHandle* handle);
int ICE_MediaPlayerSetSpeed(ICE_MediaPlayerHandle* handle, int speed);
/* The stored path, selection and callbacks (for the event thread). */
const char* ICE_MediaPlayerPath(const ICE_MediaPlayerHandle* handle);
ICE_MediaPlayerEventCallback ICE_MediaPlayerCallback(const ICE_MediaPlayerHandle* handle, void** userData);
/* The one player state (for the provider's event thread, without resetting it). */
ICE_MediaPlayerHandle* ICE_MediaPlayerInstance(void);

#ifdef __cplusplus
}
#endif
#endif
