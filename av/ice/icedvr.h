#ifndef ICE_ICEDVR_H
#define ICE_ICEDVR_H
/*
 * ICEDVR: the device layer's recording and playback interface over a table of three slots
 * shared by recordings and playbacks (a handle is a slot's address). Recordings are made by
 * the recorder (recording_thread.h) with recording PID filters on adapter 0; playbacks by
 * the player (playback_thread.h) into adapter 1's "dvr0". Asynchronous events of both go
 * through one message queue to the thread "$DVREVT", which calls the registered callbacks
 * one at a time in posting order. Each start of a slot gives it a new generation; an event
 * queued for an earlier use of the slot is dropped, never delivered to the new user.
 *
 * Threads: the core's threads call the functions; "$REC", "$PLAY" and the provider's event
 * thread queue events; "$DVREVT" runs their callbacks. The stop functions call the
 * callback with the stopped event on the caller's thread before they return. One mutex
 * guards the slot table; callbacks run without it.
 *
 * Results: 1 success, 0 failure (null handles); failures are printed on standard output.
 * A start that fails gives its slot back with whatever it had begun (filters, recorder,
 * player, device) undone.
 */
#include <stdint.h>

#include "ice/varer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ICEDVR_SLOTS 3
#define ICEDVR_MAX_PIDS 15

typedef struct ICEDVR_Slot ICEDVR_Slot;
typedef ICEDVR_Slot* ICEDVR_RecordingHandle;

typedef enum ICEDVR_RecordingsMode {
    icedvr_mode_free = 0,
    icedvr_mode_recording = 1,
    icedvr_mode_playback = 2
} ICEDVR_RecordingsMode;

typedef enum ICEDVR_RecordEvent {
    icedvr_record_event_started = 0,
    icedvr_record_event_stopped = 1,
    icedvr_record_event_write_failed = 4,
    icedvr_record_event_disk_full = 5
} ICEDVR_RecordEvent;

typedef enum ICEDVR_PlaybackEvent {
    icedvr_play_event_started = 0,
    icedvr_play_event_stopped = 1,
    icedvr_play_event_no_data_end = 3,
    icedvr_play_event_read_failed = 4
} ICEDVR_PlaybackEvent;

/* Stream kinds of the recorded PIDs. */
#define ICEDVR_PID_MPEG2_VIDEO 1
#define ICEDVR_PID_H264_VIDEO 2
#define ICEDVR_PID_MPEG_AUDIO 3
#define ICEDVR_PID_TELETEXT 4
#define ICEDVR_PID_SUBTITLES 5
#define ICEDVR_PID_PCR 6
#define ICEDVR_PID_AC3_AUDIO 7
#define ICEDVR_PID_AAC_AUDIO 10

typedef struct ICEDVR_PidPair {
    int kind;
    int pid;
} ICEDVR_PidPair;

typedef struct ICEDVR_RecordParams {
    int count; /* pairs used, 0..15 */
    ICEDVR_PidPair pids[ICEDVR_MAX_PIDS];
} ICEDVR_RecordParams;

/* size_kb in kilobytes of 1024. */
typedef struct ICEDVR_RecordingInfo {
    uint32_t size_kb;
    uint32_t length;
} ICEDVR_RecordingInfo;

typedef void (*ICEDVR_RecordCallback)(ICEDVR_RecordingHandle slot, ICEDVR_RecordEvent event, void* userData,
                                      ICEDVR_RecordingsMode mode);
typedef void (*ICEDVR_PlaybackCallback)(ICEDVR_RecordingHandle slot, ICEDVR_PlaybackEvent event, void* userData,
                                        ICEDVR_RecordingsMode mode);

/* Every slot free; the event queue and "$DVREVT"; the recorders. 0 without a message when
 * the queue or the thread cannot be made, or when it already ran. */
int ICEDVR_Init(void);
/* Ends "$DVREVT" and frees the queue (the process's end, and tests). Slots must be free. */
void ICEDVR_Term(void);

/* Every listed PID is filtered once: one listed twice (the PCR on the video PID) is one
 * filter, stopped once by ICEDVR_RecordStop. */
ICEDVR_RecordingHandle ICEDVR_RecordStart(const char* fileName, int tuner, const ICEDVR_RecordParams* params,
                                          ICEDVR_RecordCallback callback, void* userData);
int ICEDVR_RecordStop(ICEDVR_RecordingHandle handle);
int ICEDVR_RecordIdel(ICEDVR_RecordingHandle handle, varer_bool idle);
int ICEDVR_GetRecordingInfo(const char* fileName, ICEDVR_RecordingInfo* info);

/* The device argument is not used. */
ICEDVR_RecordingHandle ICEDVR_PlaybackStart(int device, const char* fileName, ICEDVR_PlaybackCallback callback,
                                            void* userData, varer_bool growing);
int ICEDVR_PlaybackStop(ICEDVR_RecordingHandle handle);
int ICEDVR_PlaybackGetSpeed(ICEDVR_RecordingHandle handle);
int ICEDVR_PlaybackSetSpeed(ICEDVR_RecordingHandle handle, int thousandths);
int ICEDVR_PlaybackSetTime(ICEDVR_RecordingHandle handle, int seconds);
int ICEDVR_PlaybackGetTime(ICEDVR_RecordingHandle handle);

/* Fills the player's event and recording-information members (playback_thread.h) for the
 * table its installer gives PlaybackThread_setHooks. */
struct PlaybackThread_Hooks;
void ICEDVR_PlaybackHooks(struct PlaybackThread_Hooks* hooks);

#ifdef __cplusplus
}
#endif
#endif
