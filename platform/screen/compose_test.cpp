#include "screen/compose.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace stb::screen;

struct Surface {
    int w, h;
    std::vector<std::uint32_t> px;
    Surface(int w_, int h_, std::uint32_t fill) : w(w_), h(h_), px(std::size_t(w_) * h_, fill) {}
    LayerFrame frame(int id, int level, std::uint8_t opacity) const {
        LayerFrame l;
        l.id = id;
        l.level = level;
        l.opacity = opacity;
        l.pixels = reinterpret_cast<const std::uint8_t*>(px.data());
        l.pitch = w * 4;
        l.width = w;
        l.height = h;
        l.source = {0, 0, w, h};
        l.dest = {0, 0, w, h};
        return l;
    }
};

std::uint32_t at(const Picture& p, int x, int y) {
    return p.pixels[std::size_t(y) * p.width + x];
}

int channel(std::uint32_t p, int shift) {
    return int((p >> shift) & 0xFF);
}

TEST(Compose, BlendsInLevelOrderWithOpacityAlphaAndRectangles) {
    const Surface video(64, 32, 0xFF0000FFu);  // blue
    const Surface osd(64, 32, 0x80FF0000u);    // half-transparent red
    Picture out;

    struct Case {
        const char* what;
        std::uint8_t videoOpacity;
        int osdLevel;          // -1: no OSD
        std::uint32_t expect;  // at (10, 10), within 1 per channel
    } cases[] = {
        {"opaque video alone", 255, -1, 0xFF0000FFu},
        {"hidden video shows the background", 0, -1, 0xFF101010u},
        {"half-transparent OSD over video", 255, 0, 0xFF80007Fu},
        {"half-transparent OSD over background", 0, 0, 0xFF880808u},
    };
    for (const Case& c : cases) {
        std::vector<LayerFrame> layers{video.frame(2, 3, c.videoOpacity)};
        if (c.osdLevel >= 0) layers.push_back(osd.frame(0, c.osdLevel, 255));
        compose(layers, 0x101010, 64, 32, out);
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(channel(at(out, 10, 10), shift), channel(c.expect, shift), 1) << c.what;
    }

    // A destination rectangle scales and places the layer; outside it the background shows.
    Surface small(4, 4, 0xFF00FF00u);
    small.px[0] = 0xFFFFFFFFu;
    LayerFrame l = small.frame(3, 0, 255);
    l.dest = {8, 4, 16, 8};
    compose({l}, 0, 64, 32, out);
    EXPECT_EQ(at(out, 7, 4), 0xFF000000u);
    EXPECT_EQ(at(out, 8, 4), 0xFFFFFFFFu);
    EXPECT_EQ(at(out, 11, 5), 0xFFFFFFFFu);  // one source pixel covers 4 x 2
    EXPECT_EQ(at(out, 12, 4), 0xFF00FF00u);
    EXPECT_EQ(at(out, 23, 11), 0xFF00FF00u);
    EXPECT_EQ(at(out, 24, 11), 0xFF000000u);

    // A source rectangle picks part of the surface; rectangles beyond the screen are clipped.
    l.source = {1, 0, 3, 4};
    l.dest = {-4, -4, 80, 80};
    compose({l}, 0, 64, 32, out);
    EXPECT_EQ(at(out, 0, 0), 0xFF00FF00u);
    EXPECT_EQ(at(out, 63, 31), 0xFF00FF00u);

    // The level is a depth: 0 in front; at equal depth the lower layer id in front.
    const Surface red(64, 32, 0xFFFF0000u);
    compose({video.frame(2, 0, 255), red.frame(1, 1, 255)}, 0, 64, 32, out);
    EXPECT_EQ(at(out, 0, 0), 0xFF0000FFu);
    compose({video.frame(2, 0, 255), red.frame(1, 0, 255)}, 0, 64, 32, out);
    EXPECT_EQ(at(out, 0, 0), 0xFFFF0000u);
}

TEST(Compose, ReadsRgb16AndRgb32Surfaces) {
    std::vector<std::uint16_t> rgb16(16, 0xF800);  // red
    LayerFrame l;
    l.pixels = reinterpret_cast<const std::uint8_t*>(rgb16.data());
    l.pitch = 8;
    l.width = l.height = 4;
    l.format = PixelFormat::Rgb16;
    Picture out;
    compose({l}, 0, 4, 4, out);
    EXPECT_EQ(at(out, 3, 3), 0xFFFF0000u);

    std::vector<std::uint32_t> rgb32(16, 0x0000FF00u);  // alpha byte unused
    l.pixels = reinterpret_cast<const std::uint8_t*>(rgb32.data());
    l.pitch = 16;
    l.format = PixelFormat::Rgb32;
    compose({l}, 0, 4, 4, out);
    EXPECT_EQ(at(out, 0, 0), 0xFF00FF00u);
}

}  // namespace

namespace {

TEST(Compose, YuvSurfacesConvertAsFfmpegDoes) {
    // 4x2 pictures of pure red (Y 81, U 90, V 240) in each layout.
    const int w = 4, h = 2;
    struct Case {
        PixelFormat format;
        std::vector<std::uint8_t> bytes;
        int pitch;
    } cases[] = {
        {PixelFormat::I420, {81, 81, 81, 81, 81, 81, 81, 81, 90, 90, 240, 240}, 4},
        {PixelFormat::Yv12, {81, 81, 81, 81, 81, 81, 81, 81, 240, 240, 90, 90}, 4},
        {PixelFormat::Nv12, {81, 81, 81, 81, 81, 81, 81, 81, 90, 240, 90, 240}, 4},
        {PixelFormat::Yuy2, {81, 90, 81, 240, 81, 90, 81, 240, 81, 90, 81, 240, 81, 90, 81, 240}, 8},
        {PixelFormat::Uyvy, {90, 81, 240, 81, 90, 81, 240, 81, 90, 81, 240, 81, 90, 81, 240, 81}, 8},
    };
    for (const Case& c : cases) {
        LayerFrame l;
        l.pixels = c.bytes.data();
        l.pitch = c.pitch;
        l.width = w;
        l.height = h;
        l.format = c.format;
        Picture out;
        compose({l}, 0, w, h, out);
        for (std::uint32_t p : out.pixels) {
            EXPECT_NEAR(channel(p, 16), 255, 2) << int(c.format);
            EXPECT_NEAR(channel(p, 8), 0, 2) << int(c.format);
            EXPECT_NEAR(channel(p, 0), 0, 2) << int(c.format);
        }
    }
}

}  // namespace

namespace {

// A decoder's picture on a video layer is scaled to its rectangle in one step with its
// conversion; it keeps to that rectangle, blends with the layer's opacity, and a rectangle
// partly off the screen still shows its visible part.
TEST(Compose, AScaledYuvLayerKeepsToItsRectangleAndBlendsWithItsOpacity) {
    // 16x8 of pure red (Y 81, U 90, V 240), I420.
    const int w = 16, h = 8;
    std::vector<std::uint8_t> red(std::size_t(w) * h, 81);
    red.insert(red.end(), std::size_t(w / 2) * (h / 2), 90);
    red.insert(red.end(), std::size_t(w / 2) * (h / 2), 240);
    LayerFrame l;
    l.pixels = red.data();
    l.pitch = w;
    l.width = w;
    l.height = h;
    l.format = PixelFormat::I420;
    l.source = {0, 0, w, h};
    struct Case {
        const char* what;
        Rect dest;
        std::uint8_t opacity;
        int insideX, insideY;  // a pixel within the rectangle and on the screen
        int red, blue;         // expected there, within 3
    } cases[] = {
        {"opaque, scaled up", {8, 4, 40, 20}, 255, 27, 13, 255, 0},
        {"half opacity over the blue background", {8, 4, 40, 20}, 128, 27, 13, 128, 127},
        {"partly off the screen", {-20, -10, 48, 24}, 255, 10, 5, 255, 0},
    };
    for (const Case& c : cases) {
        l.dest = c.dest;
        l.opacity = c.opacity;
        Picture out;
        compose({l}, 0x0000FF, 64, 32, out);
        EXPECT_NEAR(channel(at(out, c.insideX, c.insideY), 16), c.red, 3) << c.what;
        EXPECT_NEAR(channel(at(out, c.insideX, c.insideY), 0), c.blue, 3) << c.what;
        EXPECT_NEAR(channel(at(out, c.insideX, c.insideY), 8), 0, 3) << c.what;
        // Beyond the rectangle's right and bottom edges: the background alone.
        const int right = c.dest.x + c.dest.w, bottom = c.dest.y + c.dest.h;
        EXPECT_EQ(at(out, right, c.insideY), 0xFF0000FFu) << c.what;
        EXPECT_EQ(at(out, c.insideX, bottom), 0xFF0000FFu) << c.what;
        EXPECT_GT(channel(at(out, right - 1, bottom - 1), 16), 100) << c.what;  // its last pixel is the picture's
    }
}

}  // namespace
