#pragma once
// PENDING: declarations of the video functions, ICEDVR and the DirectFB manager until
// their headers land; replaced by them at merge.
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef int ICE_VideoAFD;
typedef int ICE_VideoStatus;
typedef struct ICE_DisplayWindow { int x, y, width, height; } ICE_DisplayWindow;
typedef struct ICE_Video ICE_VideoHandle;
int ICE_VideoInit(int device, int encodingMode);
ICE_VideoHandle* ICE_VideoOpen(int device, void (*callback)(void*, ICE_VideoStatus), void* userData);
void ICE_VideoClose(ICE_VideoHandle* handle);
void ICE_VideoSelectSource(ICE_VideoHandle* handle, int source);
int ICE_VideoStart(ICE_VideoHandle* handle, int pid, int streamType);
int ICE_VideoStop(ICE_VideoHandle* handle);
int ICE_VideoPid(const ICE_VideoHandle* handle);
void ICE_VideoSetPid(ICE_VideoHandle* handle, int pid);
int ICE_VideoPosition(ICE_VideoHandle* handle, const ICE_DisplayWindow* source, const ICE_DisplayWindow* destination);
void ICE_VideoGetWindows(const ICE_VideoHandle* handle, ICE_DisplayWindow* source, ICE_DisplayWindow* destination);
void ICE_VideoSetWindows(ICE_VideoHandle* handle, const ICE_DisplayWindow* source, const ICE_DisplayWindow* destination);
const char* ICE_VideoCodecName(const ICE_VideoHandle* handle);
int ICE_VideoShow(ICE_VideoHandle* handle);
int ICE_VideoHide(ICE_VideoHandle* handle);
int ICE_DecodeAFD(ICE_VideoHandle* handle);
int ICE_DecodeAspectRatio(ICE_VideoHandle* handle);
int ICE_DecodeWidth(ICE_VideoHandle* handle);
int ICE_DecodeHeight(ICE_VideoHandle* handle);
void ICE_ResetAFD(ICE_VideoHandle* handle);
int ICE_IsVideoStreamTypeSupported(int type);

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

typedef struct av_source av_source;
int DirectFBManager_setDestinationRectangle(int layer, int x, int y, int width, int height);
int DirectFBManager_setSourceRectangle(int layer, int x, int y, int width, int height);
int DirectFBManager_setAudioDelay(int provider, long long microseconds);
int DirectFBManager_setOpacity(int layer, unsigned char opacity);
int DirectFBManager_SetupFBResolution(const char* device, int width, int height);
int DirectFBManager_clearMainScreen(int width, int height);
int DirectFBManager_removeVideoProvider(int layer);
int DirectFBManager_getScreenOutputResolution(int screen);
/* Starts a media file on the A/V path: 1/0. */
int DirectFBManager_startMediaFile(const char* path, int provider, const char* videoCodec, const char* audioCodec,
                                   int audioTrack, uint32_t videoWord0, uint32_t videoWord1);
int DirectFBManager_stopAV(int provider);
void* DirectFBManager_GetVideoProvider(int provider);
int DirectFBManager_setSpeed(int provider, double speed);
int DirectFBManager_getMediaPosition(int provider, double* seconds);
int DirectFBManager_getMediaDuration(int provider, double* seconds);
int DirectFBManager_setMediaPosition(int provider, double seconds);
int DirectFBManager_setAudioSpeed(int provider, double speed);
const char* DirectFBManager_getStreamTitle(int provider);
#ifdef __cplusplus
}
#endif
