/*
 * Paints display layers onto a 32-bit canvas from back to front. compose fills the canvas with the
 * background, sorts its own copy of the layer list and hands the layers one by one to
 * composeLayer, which clips the rectangles and picks a route. A YUV layer whose size changes goes
 * through composeYuvScaled and libswscale; if that declines, or for other layers, pixels are
 * fetched by nearest position, converted and blended over what is already there. Because the
 * background is opaque and the writes force alpha to 0xFF, the canvas stays opaque throughout. The
 * scaler and its scratch rows are per thread, and releaseScratch gives them back.
 */
#include "screen/compose.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

namespace stb::screen {

namespace {

inline std::uint32_t clampByte(int v) {
    return std::uint32_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Fixed-point BT.601 conversion: the factors are scaled by 256, and the 128 in c rounds before the
// shift by 8. For Y 81, U 90, V 240, c is 19498, d is -38 and e is 112. Red is 65306 >> 8 = 255,
// green is 2 >> 8 = 0, and blue is -110 >> 8 = -1, which clampByte must raise to 0 or it would
// spill into the other channels.
inline std::uint32_t yuv(int y, int u, int v) {
    const int c = 298 * (y - 16) + 128, d = u - 128, e = v - 128;
    return 0xFF000000u | clampByte((c + 409 * e) >> 8) << 16 | clampByte((c - 100 * d - 208 * e) >> 8) << 8 |
           clampByte((c + 516 * d) >> 8);
}

// A pixel of a YUV surface; sy is the surface row.
std::uint32_t fetchYuv(const LayerFrame& l, int x, int sy) {
    const std::size_t pitch = std::size_t(l.pitch), h = std::size_t(l.height);
    const std::uint8_t* base = l.pixels;
    const std::uint8_t* row = base + std::size_t(sy) * pitch;
    switch (l.format) {
    case PixelFormat::I420:
    case PixelFormat::Yv12: {
        // The chroma planes follow the full Y plane, at half its pitch. In a 4x2 I420 surface of
        // pitch 4, cp and plane are both 2, so x = 3 reads U at byte 9 and V at byte 11. Yv12 has
        // the same geometry with the two planes exchanged.
        const std::size_t cp = pitch / 2, plane = cp * (h / 2);
        const std::uint8_t* first = base + pitch * h + std::size_t(sy / 2) * cp + std::size_t(x / 2);
        const std::uint8_t u = l.format == PixelFormat::I420 ? first[0] : first[plane];
        const std::uint8_t v = l.format == PixelFormat::I420 ? first[plane] : first[0];
        return yuv(row[x], u, v);
    }
    case PixelFormat::Nv12: {
        // U and V alternate in a row as long as a Y row, so clearing the low bit of x lands on the
        // U byte of the pair: x = 2 and x = 3 both read bytes 2 and 3.
        const std::uint8_t* uv = base + pitch * h + std::size_t(sy / 2) * pitch + std::size_t(x & ~1);
        return yuv(row[x], uv[0], uv[1]);
    }
    case PixelFormat::Yuy2: {
        // Two pixels share four bytes, Y U Y V. For x = 3 the group starts at byte 4, its Y is
        // byte 6, and U and V are bytes 5 and 7.
        const std::uint8_t* q = row + std::size_t(x & ~1) * 2;
        return yuv(q[(x & 1) ? 2 : 0], q[1], q[3]);
    }
    case PixelFormat::Uyvy: {
        const std::uint8_t* q = row + std::size_t(x & ~1) * 2;
        return yuv(q[(x & 1) ? 3 : 1], q[0], q[2]);
    }
    default:
        return 0xFF000000u;
    }
}

inline bool isYuv(PixelFormat f) {
    return f == PixelFormat::I420 || f == PixelFormat::Yv12 || f == PixelFormat::Nv12 || f == PixelFormat::Yuy2 ||
           f == PixelFormat::Uyvy;
}

// Reads one RGB pixel as 0xAARRGGBB. Argb alone keeps its stored alpha; the other formats come
// back opaque, which lets composeLayer use one alpha formula for them all. The pixels are copied
// with memcpy, so rows need no particular alignment.
inline std::uint32_t fetch(const LayerFrame& l, const std::uint8_t* row, int x) {
    switch (l.format) {
    case PixelFormat::Argb: {
        std::uint32_t p;
        std::memcpy(&p, row + std::size_t(x) * 4, 4);
        return p;
    }
    case PixelFormat::Rgb32: {
        std::uint32_t p;
        std::memcpy(&p, row + std::size_t(x) * 4, 4);
        return p | 0xFF000000u;
    }
    case PixelFormat::Rgb16: {
        std::uint16_t p;
        std::memcpy(&p, row + std::size_t(x) * 2, 2);
        // Scaling by 255/31 and 255/63 maps the largest field value to exactly 255, where a plain
        // shift would leave full red at 248.
        const std::uint32_t r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
        return 0xFF000000u | ((r * 255 / 31) << 16) | ((g * 255 / 63) << 8) | (b * 255 / 31);
    }
    default:
        return 0xFF000000u;
    }
}

// dst + (src - dst) * a / 255 per channel, a in 0..255.
inline std::uint32_t blend(std::uint32_t dst, std::uint32_t src, std::uint32_t a) {
    if (a == 255) return src | 0xFF000000u;
    if (a == 0) return dst;
    const std::uint32_t na = 255 - a;
    // Red and blue are computed together in one word, 16 bits apart. A channel's sum is at most
    // 255 * 255 + 128 = 65153, so it can't carry into its neighbour. With src 255, dst 0 and a 128
    // the sum is 32768, and the division below gives 128.
    const std::uint32_t rb = ((src & 0xFF00FFu) * a + (dst & 0xFF00FFu) * na + 0x800080u);
    const std::uint32_t g = ((src & 0x00FF00u) * a + (dst & 0x00FF00u) * na + 0x008000u);
    // Divide by 255 per channel: (v + (v >> 8)) >> 8, rounded above.
    const std::uint32_t rb2 = ((rb + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
    const std::uint32_t g2 = ((g + ((g >> 8) & 0x00FF00u)) >> 8) & 0x00FF00u;
    return 0xFF000000u | rb2 | g2;
}

// Yv12 shares I420's format because composeYuvScaled swaps the chroma plane pointers itself.
// AV_PIX_FMT_NONE makes that function decline the layer.
AVPixelFormat avFormat(PixelFormat f) {
    switch (f) {
    case PixelFormat::I420:
    case PixelFormat::Yv12:
        return AV_PIX_FMT_YUV420P;
    case PixelFormat::Nv12:
        return AV_PIX_FMT_NV12;
    case PixelFormat::Yuy2:
        return AV_PIX_FMT_YUYV422;
    case PixelFormat::Uyvy:
        return AV_PIX_FMT_UYVY422;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// The composing thread's scaler, kept between pictures of one size.
struct Scaler {
    SwsContext* sws = nullptr;
    std::vector<std::uint32_t> pixels;
    ~Scaler() { release(); }
    void release() {
        sws_freeContext(sws);
        sws = nullptr;
        // Swapping with an empty vector frees the memory; clear() would keep the capacity.
        std::vector<std::uint32_t>().swap(pixels);
    }
};

thread_local Scaler scaler;

// A video layer's YUV source rectangle scaled to its destination and converted to RGB in one
// step, with the filter FFmpeg's scale filter uses (bicubic), as a television's scaler shows
// a picture rather than as nearest pixels. False when it cannot (the destination leaves the
// screen or the source its surface: the caller's general path clips them).
bool composeYuvScaled(const LayerFrame& l, const Rect& s, const Rect& d, const Canvas& out) {
    // Both rectangles must fit entirely, since nothing below clips. Refusing here happens before
    // the canvas is touched, so composeLayer can still draw the layer its own way.
    if (d.x < 0 || d.y < 0 || d.x + d.w > out.width || d.y + d.h > out.height) return false;
    if (s.x < 0 || s.y < 0 || s.x + s.w > l.width || s.y + s.h > l.height) return false;
    const int sx0 = s.x, sy0 = s.y, sx1 = s.x + s.w, sy1 = s.y + s.h;
    const int sw = sx1 - sx0, sh = sy1 - sy0;
    const AVPixelFormat format = avFormat(l.format);
    if (format == AV_PIX_FMT_NONE) return false;
    const std::size_t pitch = std::size_t(l.pitch), rows = std::size_t(l.height);
    const std::uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    switch (l.format) {
    case PixelFormat::I420:
    case PixelFormat::Yv12: {
        // Chroma of 2x2 pixels: the rectangle starts on the pair its first pixel lies in.
        const std::size_t cp = pitch / 2, plane = cp * (rows / 2);
        const std::uint8_t* first = l.pixels + pitch * rows + std::size_t(sy0 / 2) * cp + std::size_t(sx0 / 2);
        planes[0] = l.pixels + std::size_t(sy0) * pitch + std::size_t(sx0);
        planes[1] = l.format == PixelFormat::I420 ? first : first + plane;
        planes[2] = l.format == PixelFormat::I420 ? first + plane : first;
        strides[0] = l.pitch;
        strides[1] = strides[2] = int(cp);
        break;
    }
    case PixelFormat::Nv12:
        planes[0] = l.pixels + std::size_t(sy0) * pitch + std::size_t(sx0);
        planes[1] = l.pixels + pitch * rows + std::size_t(sy0 / 2) * pitch + std::size_t(sx0 & ~1);
        strides[0] = strides[1] = l.pitch;
        break;
    default:  // packed 4:2:2
        // A packed group covers two pixels, so the start is moved back to an even column; starting
        // in mid-group would exchange U and V.
        planes[0] = l.pixels + std::size_t(sy0) * pitch + std::size_t(sx0 & ~1) * 2;
        strides[0] = l.pitch;
        break;
    }
    // Returns the same context while sizes and format stay the same; otherwise it frees the old
    // one and builds another, so the result must replace the stored pointer. BGRA is the byte
    // order of 0xAARRGGBB on a little-endian machine.
    scaler.sws = sws_getCachedContext(scaler.sws, sw, sh, format, d.w, d.h, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr,
                                      nullptr, nullptr);
    if (!scaler.sws) return false;
    // Rows of whole 64-byte lines from a 64-byte boundary, as the scaler's vector code
    // writes them.
    const int stride = (d.w + 15) & ~15;
    // The 16 extra pixels leave room to move the start to a 64-byte boundary, a shift of at most
    // 15 pixels. A width of 40 gives a stride of 48 pixels, or 192 bytes.
    scaler.pixels.resize(std::size_t(stride) * std::size_t(d.h) + 16);
    // An address 16 bytes past a boundary needs 48 more, or 12 pixels. The outer % 64 makes the
    // shift 0 when the address is already aligned.
    std::uint32_t* const first =
        scaler.pixels.data() + ((64 - reinterpret_cast<std::uintptr_t>(scaler.pixels.data()) % 64) % 64) / 4;
    std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(first), nullptr, nullptr, nullptr};
    int dstStrides[4] = {stride * 4, 0, 0, 0};
    // Scaling goes to scratch rows rather than the canvas: the padding past d.w stays out of the
    // picture, and the pixels beneath are still there for blend.
    sws_scale(scaler.sws, planes, strides, 0, sh, dst, dstStrides);
    const std::uint32_t opacity = l.opacity;
    for (int y = 0; y < d.h; ++y) {
        const std::uint32_t* src = first + std::size_t(y) * std::size_t(stride);
        std::uint32_t* row = out.pixels + std::size_t(d.y + y) * std::size_t(out.width) + std::size_t(d.x);
        if (opacity == 255) {
            for (int i = 0; i < d.w; ++i) row[i] = src[i] | 0xFF000000u;
        } else {
            for (int i = 0; i < d.w; ++i) row[i] = blend(row[i], src[i], opacity);
        }
    }
    return true;
}

// Draws one layer over what the canvas already holds, so the result depends on the deeper layers
// being drawn first. An empty source rectangle means the whole surface, and an empty destination
// the whole canvas.
void composeLayer(const LayerFrame& l, const Canvas& out) {
    if (!l.pixels || l.opacity == 0 || l.format == PixelFormat::Unknown) return;
    // Source rectangle clipped to the surface.
    Rect s = l.source;
    if (s.w <= 0 || s.h <= 0) s = {0, 0, l.width, l.height};
    // The clipped edges are kept apart from s and d, because the scale must come from the full
    // rectangles. Taking it from the clipped ones would stretch a layer that hangs off the screen.
    const int sx0 = std::max(0, s.x), sy0 = std::max(0, s.y);
    const int sx1 = std::min(l.width, s.x + s.w), sy1 = std::min(l.height, s.y + s.h);
    if (sx1 <= sx0 || sy1 <= sy0) return;
    Rect d = l.dest;
    if (d.w <= 0 || d.h <= 0) d = {0, 0, out.width, out.height};
    const int dx0 = std::max(0, d.x), dy0 = std::max(0, d.y);
    const int dx1 = std::min(out.width, d.x + d.w), dy1 = std::min(out.height, d.y + d.h);
    if (dx1 <= dx0 || dy1 <= dy0) return;
    // At its own size a picture is converted pixel by pixel below.
    if (isYuv(l.format) && (s.w != d.w || s.h != d.h) && composeYuvScaled(l, s, d, out)) return;

    // The source column for each visible x is worked out once, since it is the same in all rows.
    std::vector<int> columns(std::size_t(dx1 - dx0));
    for (int x = dx0; x < dx1; ++x) {
        // Four source pixels drawn 16 wide from x = 8 give offset 3 * 4 / 16 = 0 at x = 11 and 1
        // at x = 12. The product is taken in 64 bits against overflow, and the clamp holds columns
        // inside the surface when the source rectangle overhangs it.
        const long long sx = s.x + (long long)(x - d.x) * s.w / d.w;
        columns[std::size_t(x - dx0)] = int(std::clamp<long long>(sx, sx0, sx1 - 1));
    }
    const bool opaqueFormat = l.format != PixelFormat::Argb;
    const bool yuvFormat = isYuv(l.format);
    const std::uint32_t opacity = l.opacity;
    for (int y = dy0; y < dy1; ++y) {
        const long long sy = std::clamp<long long>(s.y + (long long)(y - d.y) * s.h / d.h, sy0, sy1 - 1);
        const std::uint8_t* row = l.pixels + std::size_t(sy) * std::size_t(l.pitch);
        std::uint32_t* dst = out.pixels + std::size_t(y) * std::size_t(out.width) + dx0;
        const int n = dx1 - dx0;
        if (l.format == PixelFormat::I420 || l.format == PixelFormat::Yv12) {
            // The rows of the three planes once per line (the common case: a picture shown
            // at its own size, or a rectangle that leaves the screen).
            const std::size_t cp = std::size_t(l.pitch) / 2, plane = cp * (std::size_t(l.height) / 2);
            const std::uint8_t* first =
                l.pixels + std::size_t(l.pitch) * std::size_t(l.height) + std::size_t(sy / 2) * cp;
            const std::uint8_t* u = l.format == PixelFormat::I420 ? first : first + plane;
            const std::uint8_t* v = l.format == PixelFormat::I420 ? first + plane : first;
            for (int i = 0; i < n; ++i) {
                const int x = columns[std::size_t(i)];
                const std::uint32_t p = yuv(row[x], u[x / 2], v[x / 2]);
                dst[i] = opacity == 255 ? p : blend(dst[i], p, opacity);
            }
            continue;
        }
        if (yuvFormat) {
            for (int i = 0; i < n; ++i) {
                const std::uint32_t p = fetchYuv(l, columns[std::size_t(i)], int(sy));
                dst[i] = opacity == 255 ? p : blend(dst[i], p, opacity);
            }
            continue;
        }
        // With no transparency at all the pixels beneath needn't be read.
        if (opaqueFormat && opacity == 255) {
            for (int i = 0; i < n; ++i) dst[i] = fetch(l, row, columns[std::size_t(i)]) | 0xFF000000u;
            continue;
        }
        for (int i = 0; i < n; ++i) {
            const std::uint32_t p = fetch(l, row, columns[std::size_t(i)]);
            // Pixel alpha and layer opacity multiply, rounded: 128 and 128 give (16384 + 127) /
            // 255 = 64. Colours are taken as not premultiplied, because blend multiplies them by
            // this alpha.
            const std::uint32_t a = opacity == 255 ? (p >> 24) : ((p >> 24) * opacity + 127) / 255;
            dst[i] = blend(dst[i], p, a);
        }
    }
}

}  // namespace

void compose(std::vector<LayerFrame> layers, std::uint32_t background, const Canvas& out) {
    if (!out.pixels || out.width <= 0 || out.height <= 0) return;
    std::fill_n(out.pixels, std::size_t(out.width) * std::size_t(out.height), 0xFF000000u | (background & 0xFFFFFFu));
    // Deepest first; at equal depth the lower layer id is in front.
    std::stable_sort(layers.begin(), layers.end(), [](const LayerFrame& a, const LayerFrame& b) {
        // What is painted last ends up in front. The sort is stable, so layers equal in both level
        // and id keep the caller's order and the later one covers the earlier.
        if (a.level != b.level) return a.level > b.level;
        return a.id > b.id;
    });
    for (const LayerFrame& l : layers) composeLayer(l, out);
}

// Negative sizes become 0, which leaves an empty picture and makes the other overload return at
// once. Reusing the same Picture for frames of one size avoids a new allocation.
void compose(std::vector<LayerFrame> layers, std::uint32_t background, int width, int height, Picture& out) {
    out.width = std::max(0, width);
    out.height = std::max(0, height);
    out.pixels.resize(std::size_t(out.width) * std::size_t(out.height));
    compose(std::move(layers), background, Canvas{out.pixels.data(), out.width, out.height});
}

// Reaches the calling thread's scaler alone; a composing thread has to call this itself.
void releaseScratch() {
    scaler.release();
}

}  // namespace stb::screen
