/*
 * Copies the decoder's source and destination windows between the handle and the caller and hands
 * out the handle's codec name; a null window pointer skips that window, so either can be read or
 * set alone.
 */
#include "ice/ice_video_windows.h"

#include "ice/ice_video_state.h"

void ICE_VideoGetWindows(const ICE_VideoHandle* handle, ICE_DisplayWindow* source, ICE_DisplayWindow* destination) {
    if (handle == nullptr) return;
    if (source) *source = handle->source;
    if (destination) *destination = handle->destination;
}

void ICE_VideoSetWindows(ICE_VideoHandle* handle, const ICE_DisplayWindow* source,
                         const ICE_DisplayWindow* destination) {
    if (handle == nullptr) return;
    if (source) handle->source = *source;
    if (destination) handle->destination = *destination;
}

const char* ICE_VideoCodecName(const ICE_VideoHandle* handle) { return handle == nullptr ? "-----" : handle->codec; }
