#pragma once
// PENDING: declarations of ICEDVR until its header lands; replaced by it at merge.
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef struct ICEDVR_RecordingHandle ICEDVR_RecordingHandle;
typedef int ICEDVR_PlaybackEvent;
typedef int ICEDVR_RecordEvent;
typedef int ICEDVR_RecordingsMode;
typedef struct { int kind; int pid; } ICEDVR_RecordPid;
typedef struct { int count; ICEDVR_RecordPid pids[15]; } ICEDVR_RecordParams;
typedef void (*ICEDVR_PlaybackCallback)(ICEDVR_RecordingHandle*, ICEDVR_PlaybackEvent, void*, ICEDVR_RecordingsMode);
typedef void (*ICEDVR_RecordCallback)(ICEDVR_RecordingHandle*, ICEDVR_RecordEvent, void*, ICEDVR_RecordingsMode);
int ICEDVR_Init(void);
ICEDVR_RecordingHandle* ICEDVR_RecordStart(const char* file, int tuner, ICEDVR_RecordParams* params,
                                           ICEDVR_RecordCallback cb, void* userData);
int ICEDVR_RecordStop(ICEDVR_RecordingHandle* handle);
ICEDVR_RecordingHandle* ICEDVR_PlaybackStart(int device, const char* file, ICEDVR_PlaybackCallback cb, void* userData,
                                             int growing);
int ICEDVR_PlaybackStop(ICEDVR_RecordingHandle* handle);
int ICEDVR_PlaybackSetSpeed(ICEDVR_RecordingHandle* handle, int speed);
int ICEDVR_PlaybackSetTime(ICEDVR_RecordingHandle* handle, int seconds);
int ICEDVR_PlaybackGetTime(ICEDVR_RecordingHandle* handle);
/* 1 with the played recording's length in seconds (under the player's lock), 0 without a player. */
int ICEDVR_PlaybackGetLength(ICEDVR_RecordingHandle* handle, int* seconds);
/* 1 with the running recorder's length in seconds, 0 without a recorder. */
int ICEDVR_RecordGetLength(ICEDVR_RecordingHandle* handle, int* seconds);

#ifdef __cplusplus
}
#endif
