#ifndef ICE_VIDEO_WINDOWS_H
#define ICE_VIDEO_WINDOWS_H
/*
 * What the video decoder keeps besides decoding: the windows it last placed (or was told
 * to remember) and the codec name it holds. Read and written by the wrapper on the core's
 * threads; null handles answer neutrally.
 */
#include "ice/ice_video.h"

#ifdef __cplusplus
extern "C" {
#endif
void ICE_VideoGetWindows(const ICE_VideoHandle* handle, ICE_DisplayWindow* source, ICE_DisplayWindow* destination);
/* Remembers both windows without placing the picture (ICE_VideoPosition places it). */
void ICE_VideoSetWindows(ICE_VideoHandle* handle, const ICE_DisplayWindow* source,
                         const ICE_DisplayWindow* destination);
/* "MPEG2" or "H264"; "-----" for a null handle. */
const char* ICE_VideoCodecName(const ICE_VideoHandle* handle);
#ifdef __cplusplus
}
#endif
#endif
