#pragma once
// PENDING: ICEDVR's declarations, as its header has them, until it lands here.
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef struct ICEDVR_Slot ICEDVR_Slot;
typedef ICEDVR_Slot* ICEDVR_RecordingHandle;
typedef int ICEDVR_PlaybackEvent;
typedef int ICEDVR_RecordEvent;
typedef int ICEDVR_RecordingsMode;
typedef struct ICEDVR_PidPair { int kind; int pid; } ICEDVR_PidPair;
typedef struct ICEDVR_RecordParams { int count; ICEDVR_PidPair pids[15]; } ICEDVR_RecordParams;
typedef void (*ICEDVR_PlaybackCallback)(ICEDVR_RecordingHandle, ICEDVR_PlaybackEvent, void*, ICEDVR_RecordingsMode);
typedef void (*ICEDVR_RecordCallback)(ICEDVR_RecordingHandle, ICEDVR_RecordEvent, void*, ICEDVR_RecordingsMode);
int ICEDVR_Init(void);
ICEDVR_RecordingHandle ICEDVR_RecordStart(const char* file, int tuner, const ICEDVR_RecordParams* params,
                                          ICEDVR_RecordCallback cb, void* userData);
int ICEDVR_RecordStop(ICEDVR_RecordingHandle handle);
ICEDVR_RecordingHandle ICEDVR_PlaybackStart(int device, const char* file, ICEDVR_PlaybackCallback cb, void* userData,
                                            int growing);
int ICEDVR_PlaybackStop(ICEDVR_RecordingHandle handle);
int ICEDVR_PlaybackSetSpeed(ICEDVR_RecordingHandle handle, int speed);
int ICEDVR_PlaybackSetTime(ICEDVR_RecordingHandle handle, int seconds);
int ICEDVR_PlaybackGetTime(ICEDVR_RecordingHandle handle);
/* 1 with the played recording's length in seconds (under the player's lock), 0 without a player. */
int ICEDVR_PlaybackGetLength(ICEDVR_RecordingHandle handle, int* seconds);
/* 1 with the running recorder's length in seconds, 0 without a recorder. */
int ICEDVR_RecordGetLength(ICEDVR_RecordingHandle handle, int* seconds);
#ifdef __cplusplus
}
#endif
