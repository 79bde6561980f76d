#pragma once
// A video layer's own surface taking the decoder's pictures as they are (layer_surface.c).
// Called on the decoding thread while it owns the destination; DirectFB's core locks are
// taken inside, so no surface of the layer may be locked by the caller meanwhile.
#include <directfb.h>

#ifdef __cplusplus
extern "C" {
#endif

// When `s` is the whole surface of a video layer's shown region: the layer's surface now has
// that size and format (the source rectangle kept in proportion, the screen rectangle as it
// was), 1; 0 for any other surface or when the layer refuses it.
int stb_video_layer_fit(IDirectFBSurface* s, int width, int height, DFBSurfacePixelFormat format);

// The size and format of the surface's buffers as they are now; 0 when unknown.
int stb_surface_geometry(IDirectFBSurface* s, int* width, int* height, DFBSurfacePixelFormat* format);

// The surface's core lock, held while its buffer is written: the screen's compositor
// copies the buffer under the same lock, so it never takes half a picture. Taken after the
// buffer is locked (IDirectFBSurface::Lock), released before it is unlocked. 1 when held.
int stb_surface_hold(IDirectFBSurface* s);
void stb_surface_release(IDirectFBSurface* s);

#ifdef __cplusplus
}
#endif
