// PNG pictures decoded with libpng's simplified reader and placed into a pixel buffer.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "boxroot/boxroot.h"
#include "image/phStbImage.h"

namespace {

// One picture read from a file: its header, and on demand its pixels as RGBA bytes.
class PngFile {
public:
    // The libpng reader goes first, as it reads from file_. If open() failed early, image_ is
    // still all zero and there is nothing for it to free.
    ~PngFile() {
        png_image_free(&image_);
        if (file_) std::fclose(file_);
    }

    int32_t open(const char* boxName) {
        if (!boxName || !*boxName) return phStbImage_ErrBadParameter;
        file_ = std::fopen(stb::boxroot::path(boxName).c_str(), "rb");
        if (!file_) return phStbImage_ErrFileNotFound;
        std::memset(&image_, 0, sizeof image_);
        image_.version = PNG_IMAGE_VERSION;
        // Reads no further than the header, which is enough for the size; the pixels wait for
        // readPixels().
        if (!png_image_begin_read_from_stdio(&image_, file_)) return phStbImage_ErrBadFile;
        if (image_.width == 0 || image_.height == 0) return phStbImage_ErrBadFile;
        // Checked before any pixel memory is allocated, so a header can't demand a buffer beyond
        // this bound.
        if (image_.width > PH_STB_IMAGE_MAX_SIDE || image_.height > PH_STB_IMAGE_MAX_SIDE)
            return phStbImage_ErrTooLarge;
        return phStbImage_Ok;
    }

    int32_t width() const { return int32_t(image_.width); }
    int32_t height() const { return int32_t(image_.height); }

    // Call it after open() has succeeded. The format is set first because PNG_IMAGE_SIZE works out
    // the byte count from it.
    int32_t readPixels(std::vector<uint8_t>& rgba) {
        image_.format = PNG_FORMAT_RGBA;
        try {
            rgba.resize(PNG_IMAGE_SIZE(image_));
        } catch (const std::bad_alloc&) {
            return phStbImage_ErrNoMemory;
        }
        // A row stride of 0 means rows follow each other without gaps, which argbAt() counts on.
        if (!png_image_finish_read(&image_, nullptr, rgba.data(), 0, nullptr)) return phStbImage_ErrBadFile;
        return phStbImage_Ok;
    }

private:
    FILE* file_ = nullptr;
    png_image image_{};
};

struct Rect {
    int32_t x, y, w, h;
};

// Where the picture lands in the buffer (before clipping).
Rect placement(const phStbImage_SetupParams_t& p, int32_t srcW, int32_t srcH) {
    const int32_t boxW = p.OutImageWidth, boxH = p.OutImageHeight;
    // Without scaling the picture keeps its size and place, and what exceeds the box is cut off at
    // the right and bottom.
    if (!p.bScalingEnabled) return {p.OutImageOffsetX, p.OutImageOffsetY, srcW < boxW ? srcW : boxW, srcH < boxH ? srcH : boxH};
    int64_t w, h;
    // Compares the two aspect ratios by cross-multiplying, free of rounding. A 200x100 picture in
    // a 100x100 box has 10000 <= 20000, so the width fills the box, the height becomes 100 * 100 /
    // 200 = 50 and the picture sits 25 rows down.
    if (int64_t(boxW) * srcH <= int64_t(boxH) * srcW) {
        w = boxW;
        h = int64_t(srcH) * boxW / srcW;
    } else {
        h = boxH;
        w = int64_t(srcW) * boxH / srcH;
    }
    // A very flat or narrow picture could round to nothing: 1000x1 in a box 100 wide gives height
    // 0, which sample() would divide by.
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    return {p.OutImageOffsetX + int32_t((boxW - w) / 2), p.OutImageOffsetY + int32_t((boxH - h) / 2), int32_t(w),
            int32_t(h)};
}

uint32_t argbAt(const std::vector<uint8_t>& rgba, int32_t srcW, int32_t x, int32_t y) {
    const uint8_t* s = rgba.data() + (size_t(y) * size_t(srcW) + size_t(x)) * 4;
    return uint32_t(s[3]) << 24 | uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
}

// Source coordinate of a destination pixel's centre, in 1/65536 source pixels, clamped
// to the picture.
int64_t sourceFixed(int32_t dst, int32_t dstSize, int32_t srcSize) {
    // Maps pixel centres, not edges. Going from 2 pixels to 4, pixel 1 gives 3 * 2 * 65536 / 8 -
    // 32768 = 16384, a quarter of the way from source pixel 0 to 1; pixel 0 comes out negative and
    // is clamped.
    int64_t f = ((2 * int64_t(dst) + 1) * srcSize * 65536) / (2 * int64_t(dstSize)) - 32768;
    if (f < 0) f = 0;
    const int64_t maxF = int64_t(srcSize - 1) * 65536;
    return f > maxF ? maxF : f;
}

uint32_t lerpChannel(uint32_t a, uint32_t b, int64_t frac, int shift) {
    const int64_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    // The weights add up to 65536 and the added half rounds to nearest: midway between 0 and 255
    // gives 128, and two equal values stay unchanged.
    return uint32_t((ca * (65536 - frac) + cb * frac + 32768) >> 16) << shift;
}

uint32_t lerp(uint32_t a, uint32_t b, int64_t frac) {
    return lerpChannel(a, b, frac, 24) | lerpChannel(a, b, frac, 16) | lerpChannel(a, b, frac, 8) |
           lerpChannel(a, b, frac, 0);
}

// Colour for column dx and row dy of the placed picture, found in one of three ways: copied one to
// one, taken from the nearest pixel, or blended from four neighbours.
uint32_t sample(const std::vector<uint8_t>& rgba, int32_t srcW, int32_t srcH, const Rect& dst, int32_t dx, int32_t dy,
                const phStbImage_SetupParams_t& p) {
    if (!p.bScalingEnabled) return argbAt(rgba, srcW, dx, dy);
    if (p.bFastScalingEnabled || (dst.w == srcW && dst.h == srcH)) {
        // Rounds down, and as dx is below dst.w the result stays below srcW. At equal sizes it is
        // dx itself, so an unscaled picture skips the blending.
        const int32_t sx = int32_t(int64_t(dx) * srcW / dst.w), sy = int32_t(int64_t(dy) * srcH / dst.h);
        return argbAt(rgba, srcW, sx, sy);
    }
    const int64_t fx = sourceFixed(dx, dst.w, srcW), fy = sourceFixed(dy, dst.h, srcH);
    const int32_t x0 = int32_t(fx >> 16), y0 = int32_t(fy >> 16);
    // On the last column or row the neighbour is the pixel itself, which keeps the read inside the
    // picture.
    const int32_t x1 = x0 + 1 < srcW ? x0 + 1 : x0, y1 = y0 + 1 < srcH ? y0 + 1 : y0;
    const int64_t tx = fx & 0xFFFF, ty = fy & 0xFFFF;
    const uint32_t top = lerp(argbAt(rgba, srcW, x0, y0), argbAt(rgba, srcW, x1, y0), tx);
    const uint32_t bottom = lerp(argbAt(rgba, srcW, x0, y1), argbAt(rgba, srcW, x1, y1), tx);
    return lerp(top, bottom, ty);
}

// Copies with memcpy because the caller's buffer need not be aligned for 16 or 32-bit access.
void store(uint8_t* at, int32_t bytes, uint32_t value) {
    if (bytes == 1) {
        *at = uint8_t(value);
    } else if (bytes == 2) {
        const uint16_t v = uint16_t(value);
        std::memcpy(at, &v, 2);
    } else {
        std::memcpy(at, &value, 4);
    }
}

// Rejects sizes and modes that the later arithmetic can't take. The palette mode also needs the
// caller's colour function, which Decode calls for each pixel.
bool validSetup(const phStbImage_SetupParams_t* p) {
    if (!p || !p->pInBuffer || p->InBufferWidth <= 0 || p->InBufferHeight <= 0) return false;
    if (p->OutImageWidth <= 0 || p->OutImageHeight <= 0) return false;
    if (phStbImage_bytesPerPixel(p->gfxMode) == 0) return false;
    return p->gfxMode != phStbImage_GfxMode_Clut256 || p->colourMapFunction != nullptr;
}

}  // namespace

extern "C" {

// Opens the picture without decoding its pixels. On failure both outputs keep their old values.
int32_t phStbImage_GetDimensions(const char* fileName, int32_t* pWidth, int32_t* pHeight) {
    if (!pWidth || !pHeight) return phStbImage_ErrBadParameter;
    PngFile png;
    const int32_t rc = png.open(fileName);
    if (rc != phStbImage_Ok) return rc;
    *pWidth = png.width();
    *pHeight = png.height();
    return phStbImage_Ok;
}

int32_t phStbImage_Decode(const char* fileName, const phStbImage_SetupParams_t* pParams) {
    if (!validSetup(pParams)) return phStbImage_ErrBadParameter;
    const phStbImage_SetupParams_t& p = *pParams;
    PngFile png;
    int32_t rc = png.open(fileName);
    if (rc != phStbImage_Ok) return rc;
    std::vector<uint8_t> rgba;
    // The whole picture is read before the buffer is touched, so a damaged file leaves it as it was.
    rc = png.readPixels(rgba);
    if (rc != phStbImage_Ok) return rc;

    const int32_t srcW = png.width(), srcH = png.height();
    const Rect dst = placement(p, srcW, srcH);
    const int32_t bytes = phStbImage_bytesPerPixel(p.gfxMode);
    // Clip the picture's rows and columns to the buffer.
    const int32_t firstX = dst.x < 0 ? -dst.x : 0, firstY = dst.y < 0 ? -dst.y : 0;
    const int64_t endX64 = int64_t(p.InBufferWidth) - dst.x, endY64 = int64_t(p.InBufferHeight) - dst.y;
    // Counted in picture columns: a picture 100 wide placed at 700 in a 720-wide buffer ends at
    // column 20. One lying wholly beyond the edge gets an end of 0 or less, and the loops don't
    // run.
    const int32_t endX = endX64 < dst.w ? int32_t(endX64) : dst.w, endY = endY64 < dst.h ? int32_t(endY64) : dst.h;
    for (int32_t dy = firstY; dy < endY; ++dy) {
        uint8_t* row = p.pInBuffer + (size_t(dst.y + dy) * size_t(p.InBufferWidth)) * size_t(bytes);
        for (int32_t dx = firstX; dx < endX; ++dx) {
            const uint32_t argb = sample(rgba, srcW, srcH, dst, dx, dy, p);
            // The palette function gets the colour without its alpha byte; the other modes are
            // converted with alpha present.
            const uint32_t value = p.gfxMode == phStbImage_GfxMode_Clut256 ? p.colourMapFunction(argb & 0x00FFFFFFu)
                                                                            : phStbImage_convertPixel(p.gfxMode, argb);
            store(row + size_t(dst.x + dx) * size_t(bytes), bytes, value);
        }
    }
    // Sent once the whole picture is in the buffer, frame before end of file. The error returns
    // above skip both, so a caller must also look at the return code.
    if (p.Callback) {
        p.Callback(phStbImage_frameEvent);
        p.Callback(phStbImage_eofEvent);
    }
    return phStbImage_Ok;
}

}  // extern "C"
