#pragma once
// Composition of the chip's display layers into the picture the television shows: the
// layers in stacking order over the mixer's background colour (the chip's level is a
// depth: 0 is the front, higher levels lie further back), each
// with its opacity, per-pixel alpha (formats that have one), source rectangle within its
// surface and destination rectangle on the screen. A YUV layer (a decoder's picture at its
// own size) is scaled as FFmpeg's scale filter scales, bicubic, when its destination lies on
// the screen; other layers and rectangles that leave the screen take the nearest pixels.
//
// Functions on memory the caller owns; any thread (each keeps its own scaler).
#include <cstdint>
#include <vector>

namespace stb::screen {

// The YUV formats (video layers) are DirectFB's layouts: I420 and YV12 a Y plane of `pitch`
// bytes per row followed by two chroma planes of half the pitch and half the rows (U then
// V for I420, V then U for YV12), NV12 the Y plane followed by interleaved U/V rows of
// `pitch` bytes, YUY2 and UYVY packed 4:2:2. They are ITU-R BT.601 with video range, as
// FFmpeg's own conversion takes them.
enum class PixelFormat { Argb, Rgb32, Rgb16, I420, Yv12, Nv12, Yuy2, Uyvy, Unknown };

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct LayerFrame {
    int id = 0;
    int level = 0;
    std::uint8_t opacity = 0xFF;
    const std::uint8_t* pixels = nullptr;  // first byte of the surface's front buffer
    int pitch = 0;                         // bytes per surface row (of Y for planar YUV)
    int width = 0, height = 0;             // surface size
    PixelFormat format = PixelFormat::Argb;
    Rect source;  // within the surface
    Rect dest;    // on the screen
};

// A picture of 32-bit pixels 0xAARRGGBB (DirectFB's ARGB in memory), alpha always 0xFF.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

// Memory of the caller's for a picture of width x height pixels, rows of `width` (the shared
// picture file's, for one).
struct Canvas {
    std::uint32_t* pixels = nullptr;
    int width = 0, height = 0;
};

// Composes `layers` (any order; sorted here by depth, at equal depth the lower id in front)
// over `background` (0xRRGGBB) into out, every pixel written.
void compose(std::vector<LayerFrame> layers, std::uint32_t background, const Canvas& out);
// The same into a picture sized width x height.
void compose(std::vector<LayerFrame> layers, std::uint32_t background, int width, int height, Picture& out);

// Frees what the calling thread keeps between pictures to compose the next one sooner (a
// video scaler and its rows); the next picture that needs them makes them again.
void releaseScratch();

}  // namespace stb::screen
