#ifndef ICE_PLAYBACK_THREAD_H
#define ICE_PLAYBACK_THREAD_H
/*
 * The recording player: plays a recording file set into the decoders through adapter 1's
 * "dvr0" in blocks of 18800 bytes, follows a recording that is still being written
 * (time-shift), answers speed changes (smooth on the provider, or single I-frames picked
 * from the index) and jumps, and reports its events to ICEDVR.
 *
 * There is one player. A second initialise while it is in use is refused (null), so two
 * playbacks never share it.
 *
 * Threads: the player runs "$PLAY" (reading, I-frame stepping) and "$JUMP" (jumps). The
 * core's threads (through ICEDVR) call initialise, start, stop, terminate and the
 * position and speed functions; they may block on the player's mutexes, and setPosition
 * waits (bounded) for an earlier jump to finish. The video provider's event thread calls
 * the notifications; they only read flags, send events and give the frame-displayed
 * signal. Results 1/0 unless said otherwise; failures are printed on standard output.
 *
 * Ownership: the caller owns the DVR descriptor (opened for writing) and closes it after
 * terminate. The player opens and closes the parts and the index itself.
 */
#include <stdint.h>

#include "ice/varer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _PlaybackThreadHandle_ _PlaybackThreadHandle_;

/* Speed indices (factors 1/32 ... 128, 0). */
typedef enum __trickModeSpeed {
    speed_1_32 = 0,
    speed_1_16 = 1,
    speed_1_8 = 2,
    speed_1_4 = 3,
    speed_1_2 = 4,
    speed_1 = 5,
    speed_2 = 6,
    speed_4 = 7,
    speed_8 = 8,
    speed_16 = 9,
    speed_32 = 10,
    speed_64 = 11,
    speed_128 = 12,
    speed_0 = 13
} __trickModeSpeed;

typedef enum __trickModeDirection { trickModeForward = 1, trickModeBackward = 2 } __trickModeDirection;

/* The ICEDVR playback events the player reports. */
#define PLAYBACK_EVENT_STARTED 0
#define PLAYBACK_EVENT_NO_DATA_END 3
#define PLAYBACK_EVENT_READ_FAILED 4

/*
 * What the player needs from ICEDVR and from the DirectFB manager, installed by them
 * (null members, or no table: that step is skipped; a missing recordingInfo reads the
 * file set's length file and part sizes). Called on "$PLAY", "$JUMP", the provider's event
 * thread and the callers' threads; none may block for long.
 */
typedef struct PlaybackThread_Hooks {
    /* Queues the playback event for the slot's callback (ICEDVR's event queue). */
    void (*sendEvent)(void* slot, int event);
    /* The recording's size in KiB and length in seconds, live for a recording that is
     * being written (ICEDVR_GetRecordingInfo). 1/0. */
    int (*recordingInfo)(const char* baseName, uint32_t* sizeKb, uint32_t* lengthSeconds);
    /* The video PID of the video decoder, -1 when none; without it the player takes the
     * PID of the packet that the index's first line points at. */
    int (*videoPid)(void);
    /* Layer 2's provider: trick mode (direction 1/2, speed index, reset), SD upscaling. */
    int (*videoSetupTrickMode)(int layer, int direction, int speedIndex, int reset);
    int (*videoSetupSdUpscaling)(int layer, int on);
} PlaybackThread_Hooks;
void PlaybackThread_setHooks(const PlaybackThread_Hooks* hooks);

/* Null when the player is in use, or on failure (what was made is released). */
_PlaybackThreadHandle_* PlaybackThread_initialise(int dvrFd, void* slot);
/* name: the file set's base name (without ".ts"). position: seconds (0 from the start);
 * speed is not used (playback starts at normal speed); growing: still being written. */
int PlaybackThread_start(_PlaybackThreadHandle_* handle, const char* name, int position, int speed,
                         varer_bool growing);
void PlaybackThread_stop(_PlaybackThreadHandle_* handle);
/* Ends both threads and frees the player for the next initialise. */
void PlaybackThread_terminate(_PlaybackThreadHandle_* handle);

/* Seconds. */
int PlaybackThread_getPosition(_PlaybackThreadHandle_* handle);
/* seconds <= 0 jumps backward to |seconds|. 0 when refused or when the request was
 * dropped (an earlier jump still pending). */
int PlaybackThread_setPosition(_PlaybackThreadHandle_* handle, int seconds);
/* Thousandths of normal speed: setSpeed takes 1000 normal, 0 pause, negative backward;
 * getSpeed answers the factor without the direction. */
int PlaybackThread_getSpeed(_PlaybackThreadHandle_* handle);
int PlaybackThread_setSpeed(_PlaybackThreadHandle_* handle, int thousandths);

/* The video provider's notifications (its event thread). */
void PlaybackThread_notifyAudioStarted(void);
void PlaybackThread_notifyVideoStarted(void);
void PlaybackThread_notifyAudioExhausted(void);
void PlaybackThread_notifyVideoExhausted(void);
void PlaybackThread_notifyFrameDisplayed(void);

#ifdef __cplusplus
}
#endif
#endif
