#include "videoprov/picture_drawer.h"

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "videoprov/player.h"

namespace stb::videoprov {

PictureDrawer::~PictureDrawer() { sws_freeContext(sws_); }

bool PictureDrawer::draw(const AVFrame& frame, const Target& t) {
    AVPixelFormat dst;
    std::uint8_t* planes[4] = {static_cast<std::uint8_t*>(t.pixels), nullptr, nullptr, nullptr};
    int pitches[4] = {t.pitch, 0, 0, 0};
    std::uint8_t* const base = planes[0];
    const int ySize = t.pitch * t.height;
    switch (t.format) {
        case DSPF_ARGB:
        case DSPF_RGB32: dst = AV_PIX_FMT_BGRA; break;  // one 32-bit word per pixel, little-endian
        case DSPF_RGB24: dst = AV_PIX_FMT_BGR24; break;
        case DSPF_RGB16: dst = AV_PIX_FMT_RGB565LE; break;
        case DSPF_YUY2: dst = AV_PIX_FMT_YUYV422; break;
        case DSPF_UYVY: dst = AV_PIX_FMT_UYVY422; break;
        case DSPF_I420:
        case DSPF_YV12: {
            dst = AV_PIX_FMT_YUV420P;
            std::uint8_t* u = base + ySize;
            std::uint8_t* v = u + (t.pitch / 2) * (t.height / 2);
            if (t.format == DSPF_YV12) std::swap(u, v);
            planes[1] = u;
            planes[2] = v;
            pitches[1] = pitches[2] = t.pitch / 2;
            break;
        }
        case DSPF_NV12:
            dst = AV_PIX_FMT_NV12;
            planes[1] = base + ySize;
            pitches[1] = t.pitch;
            break;
        default: return false;
    }
    sws_ = sws_getCachedContext(sws_, frame.width, frame.height, AVPixelFormat(frame.format), t.width, t.height, dst,
                                SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws_) return false;
    sws_scale(sws_, frame.data, frame.linesize, 0, frame.height, planes, pitches);
    return true;
}

}  // namespace stb::videoprov
