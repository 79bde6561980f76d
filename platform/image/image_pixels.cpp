// Pixel formats of the kit's graphics modes.
#include "image/phStbImage.h"

extern "C" {

// Each narrow mode keeps the top bits of a channel and drops the rest without rounding.
uint32_t phStbImage_convertPixel(phStbImage_GfxMode_t mode, uint32_t argb) {
    const uint32_t a = (argb >> 24) & 0xFF, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    switch (mode) {
    case phStbImage_GfxMode_Clut256:
        // Three bits of red, three of green and two of blue share one byte: 0xFFFF8040 gives 0xE0
        // | 0x10 | 0x01 = 0xF1. Alpha is lost.
        return (r >> 5) << 5 | (g >> 5) << 2 | (b >> 6);
    case phStbImage_GfxMode_RGB565:
        return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
    case phStbImage_GfxMode_ARGB1555:
        return (a >= 128 ? 1u : 0u) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
    case phStbImage_GfxMode_ARGB4444:
        return (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4);
    case phStbImage_GfxMode_ARGB8888:
        return argb;
    case phStbImage_GfxMode_YUV: {
        // BT.601 studio range, integer form.
        const int ri = int(r), gi = int(g), bi = int(b);
        // Signed arithmetic is needed because the u and v sums can be negative. Adding 128 before
        // the shift rounds to nearest: pure red gives u = ((-9690 + 128) >> 8) + 128 = 90. Results
        // stay within 16..235 for y and 16..240 for u and v, so none spills into a neighbouring
        // byte.
        const int y = ((66 * ri + 129 * gi + 25 * bi + 128) >> 8) + 16;
        const int u = ((-38 * ri - 74 * gi + 112 * bi + 128) >> 8) + 128;
        const int v = ((112 * ri - 94 * gi - 18 * bi + 128) >> 8) + 128;
        return a << 24 | uint32_t(y) << 16 | uint32_t(u) << 8 | uint32_t(v);
    }
    }
    return 0;
}

int32_t phStbImage_bytesPerPixel(phStbImage_GfxMode_t mode) {
    switch (mode) {
    case phStbImage_GfxMode_Clut256:
        return 1;
    case phStbImage_GfxMode_RGB565:
    case phStbImage_GfxMode_ARGB1555:
    case phStbImage_GfxMode_ARGB4444:
        return 2;
    case phStbImage_GfxMode_ARGB8888:
        return 4;
    // A YUV value fills 4 bytes, yet it shares the 0 of unknown modes because nothing is decoded
    // into it.
    case phStbImage_GfxMode_YUV:
        break;
    }
    return 0;
}

// The texts are string literals: valid for the whole run, and not to be freed.
const char* phStbImage_errorText(int32_t code) {
    switch (code) {
    case phStbImage_Ok:
        return "ok";
    case phStbImage_ErrBadParameter:
        return "bad parameter";
    case phStbImage_ErrFileNotFound:
        return "file cannot be opened";
    case phStbImage_ErrBadFile:
        return "not a readable picture";
    case phStbImage_ErrTooLarge:
        return "picture too large";
    case phStbImage_ErrNoMemory:
        return "out of memory";
    }
    return "unknown error";
}

}  // extern "C"
