#pragma once
// Simulated Linux frame buffer "/dev/fb0".
//
// The pixel memory is the plain file $STB_ROOT/dev/fb0, so the device "exists" exactly
// when that file does (it may appear late or never), and mmap works on it directly. Its
// screen information lives in $STB_ROOT/sim/fb0/screeninfo (key=value lines).
// Supported: FBIOGET_VSCREENINFO, FBIOPUT_VSCREENINFO (resizes the memory),
// FBIOGET_FSCREENINFO, FBIOPAN_DISPLAY, FBIOBLANK. A mapping beyond the memory fails with
// EINVAL, as a real frame buffer refuses it.
#include <cstdint>
#include <string>
#include <vector>

namespace stb::sim::fb {

void registerDevice();

// Makes the frame buffer appear with this mode (bits per pixel 8, 16 or 32), all black.
bool create(int xres, int yres, int bitsPerPixel = 32, int yresVirtual = 0);
// Makes it disappear.
void remove();
bool exists();

struct Mode {
    int xres = 0, yres = 0, xresVirtual = 0, yresVirtual = 0, xoffset = 0, yoffset = 0;
    int bitsPerPixel = 0, lineLength = 0;
};
// Current mode; all zero when there is no frame buffer.
Mode mode();
// Pixel value at (x, y) of the visible screen as stored (ARGB8888 for 32 bpp, RGB565 for
// 16 bpp); 0 outside.
std::uint32_t pixel(int x, int y);
// The visible screen as 32-bit pixels 0xAARRGGBB (16 bpp widened, opaque); false without one.
bool readVisible(std::vector<std::uint8_t>& pixels, int& width, int& height);
// Writes a picture of that size (32 bpp ARGB or 16 bpp RGB565 rows of `pitch` bytes) into
// the visible screen, converted to its depth; false when there is none of that size.
bool writeVisible(const void* pixels, int pitch, int width, int height, int bitsPerPixel);
// The visible screen as a PNG file (32 and 16 bpp), for people to look at.
bool savePng(const std::string& hostPath);

}  // namespace stb::sim::fb
