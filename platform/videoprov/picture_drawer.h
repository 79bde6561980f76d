#pragma once
// Draws a decoded picture into a locked DirectFB surface, scaled to the whole surface
// (libswscale, bicubic as FFmpeg's scale filter). Formats: ARGB, RGB32, RGB24, RGB16,
// YUY2, UYVY, I420, YV12, NV12. One drawer per decoding thread.
#include <directfb.h>

struct AVFrame;
struct SwsContext;

namespace stb::videoprov {

struct Target;

class PictureDrawer {
public:
    PictureDrawer() = default;
    ~PictureDrawer();
    PictureDrawer(const PictureDrawer&) = delete;
    PictureDrawer& operator=(const PictureDrawer&) = delete;

    // False for a surface format it cannot draw.
    bool draw(const AVFrame& frame, const Target& target);

private:
    SwsContext* sws_ = nullptr;
};

}  // namespace stb::videoprov
