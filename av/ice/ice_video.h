#ifndef ICE_VIDEO_H
#define ICE_VIDEO_H
/*
 * The video decoder of device 0 and the main video layer (DirectFB layer 2): start and
 * stop of live or recorded video (the video provider of layer 2 through the DirectFB
 * manager, the PID filter of adapter 0, the front-end reader, adapter 1's decoder filter),
 * the windows, show/hide/stacking, and what the decoder reports (size, aspect, AFD, clock).
 *
 * Threads: the core's threads, without a lock; the provider's event thread writes the
 * reported values (atomics) and calls the status relay. Results 1/0; failures printed.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int ICE_VideoEncodingMode;
typedef int ICE_VideoStatus; /* 0 started, 1 stream change, 2 stop, 3 fatal error, 4 restart */
typedef int ICE_VideoAFD;
typedef int ICE_VideoAspectRatio; /* 2 4:3, 3 16:9, 4 2.21:1, -1 unknown */
typedef void (*ICE_VideoStatusCallback)(void* userData, ICE_VideoStatus status);

typedef struct ICE_DisplayWindow {
    int x, y, width, height;
} ICE_DisplayWindow;

typedef struct ICE_Video ICE_VideoHandle;

int ICE_VideoInit(int device, ICE_VideoEncodingMode mode);
ICE_VideoHandle* ICE_VideoOpen(int device, ICE_VideoStatusCallback callback, void* userData);
void ICE_VideoClose(ICE_VideoHandle* handle);
void ICE_VideoSelectSource(ICE_VideoHandle* handle, int source);
/* Types 1, 2 MPEG-2, 3 H.264. The PID is kept only when the decoding really started; a
 * failed start undoes the steps it began, so it can be tried again. */
int ICE_VideoStart(ICE_VideoHandle* handle, int pid, int streamType);
int ICE_VideoStop(ICE_VideoHandle* handle);
/* A live zap: the next service's video PID is filtered now, before the running video is
 * stopped, and its packets are held for the decoder that ICE_VideoStart then starts (so a
 * picture that begins while the old decoding drains is not lost). The hold ends with that
 * start or with ICE_VideoDropPrepared; a PID that is not started is let go. 1/0. */
int ICE_VideoPrepareLive(ICE_VideoHandle* handle, int pid);
void ICE_VideoDropPrepared(ICE_VideoHandle* handle);
/* The PID running, -1 none. */
int ICE_VideoPid(const ICE_VideoHandle* handle);
int ICE_VideoPosition(ICE_VideoHandle* handle, const ICE_DisplayWindow* source, const ICE_DisplayWindow* destination);
int ICE_VideoShow(ICE_VideoHandle* handle);
int ICE_VideoHide(ICE_VideoHandle* handle);
int ICE_VideoToFront(ICE_VideoHandle* handle);
int ICE_VideoToBack(ICE_VideoHandle* handle);
int ICE_DecodeAFD(ICE_VideoHandle* handle);
int ICE_DecodeAspectRatio(ICE_VideoHandle* handle);
int ICE_DecodeWidth(ICE_VideoHandle* handle);
int ICE_DecodeHeight(ICE_VideoHandle* handle);
void ICE_ResetAFD(ICE_VideoHandle* handle);
int ICE_SetWSSSubtitles(ICE_VideoHandle* handle, int code);
int ICE_SetWSSAspectRatio(ICE_VideoHandle* handle, int code);
int ICE_SetVideoEncodingFormat(unsigned mode0, unsigned mode1, unsigned mode2, unsigned mode3);
int ICE_VideoEncodingCapability(unsigned* modes);
int ICE_IsVideoStreamTypeSupported(int type);
int ICE_VideoGetNumberOfVideoDevices(void);
int ICE_VideoCopyProtection(ICE_VideoHandle* handle);
int ICE_IFrameShow(int device);
int ICE_IFrameHide(int device);
int ICE_IFrameLoad(int device);

/* The status relay the provider's event thread calls (installed by ICE_VideoOpen). */
void ICE_VideoStatusRelay(void* userData, ICE_VideoStatus status);

#ifdef __cplusplus
}
#endif
#endif
