// The boot or restart picture, drawn straight into the frame buffer before the GUI runs.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "devport/devport.h"
#include "image/phStbImage.h"
#include "ormelStbLog.h"
#include "ormelStbUtilities.h"

namespace {

// Only the exact widths 1280 and 1920 select the 720p files; any other width, such as 720 or 1024,
// gets the PAL ones. Any nonzero restart selects the restart picture.
const char* pictureName(int screenWidth, int restart) {
    const bool hd = screenWidth == 1280 || screenWidth == 1920;
    if (hd) return restart ? "/FactorySettings/restart_application_720p.png" : "/FactorySettings/boot_application_86_720p.png";
    return restart ? "/FactorySettings/restart_application_PAL.png" : "/FactorySettings/boot_application_86_PAL.png";
}

// Offset that centres a picture of size `picture` on `screen`, kept even.
int centred(int screen, int picture) { return picture < screen ? ((screen - picture) / 4) * 2 : 0; }

// The visible screen lies inside the memory the screen information describes.
bool screenFits(const fb_var_screeninfo& var, const fb_fix_screeninfo& fix) {
    // Whole bytes per pixel; a depth below 8 bits gives 0 and is refused by the next check.
    const unsigned long long bytes = var.bits_per_pixel / 8;
    // The offsets count as well: with 576 visible rows in 1152 virtual ones, a yoffset of 576 just
    // fits and 577 does not. rect relies on this, since it clips to the visible size only and then
    // adds the offsets.
    return bytes > 0 && var.xres > 0 && var.yres > 0 && var.yoffset + var.yres <= var.yres_virtual &&
           (unsigned long long)(var.xoffset + var.xres) * bytes <= fix.line_length;
}

}  // namespace

// Clearing and decoding both take their format from here, so the strips and the picture agree.
// Green length tells the 16-bit layouts apart: 4 bits is ARGB4444, 5 is ARGB1555, anything else
// RGB565.
int COrmelStbUtilities::getMode(const fb_var_screeninfo& var) {
    if (var.bits_per_pixel == 32) return phStbImage_GfxMode_ARGB8888;
    if (var.bits_per_pixel == 16) {
        if (var.green.length == 4) return phStbImage_GfxMode_ARGB4444;
        if (var.green.length == 5) return phStbImage_GfxMode_ARGB1555;
        return phStbImage_GfxMode_RGB565;
    }
    return phStbImage_GfxMode_Clut256;
}

// Expects a value already converted to the mode's format and stores its low 1, 2 or 4 bytes in
// native byte order. memcpy avoids any alignment demand on the address. A mode outside the known
// ones writes nothing.
void COrmelStbUtilities::setPixel(int mode, std::uint32_t value, std::uint8_t* address) {
    if (mode == phStbImage_GfxMode_Clut256) {
        *address = std::uint8_t(value);
    } else if (mode >= phStbImage_GfxMode_RGB565 && mode <= phStbImage_GfxMode_ARGB4444) {
        const std::uint16_t v = std::uint16_t(value);
        std::memcpy(address, &v, 2);
    } else if (mode == phStbImage_GfxMode_ARGB8888) {
        std::memcpy(address, &value, 4);
    }
}

void COrmelStbUtilities::rect(int x, int y, int width, int height, std::uint8_t red, std::uint8_t green,
                              std::uint8_t blue, std::uint8_t alpha, const fb_var_screeninfo& var,
                              const fb_fix_screeninfo& fix, std::uint8_t* frameBuffer) {
    const int mode = getMode(var);
    const std::uint32_t argb = std::uint32_t(alpha) << 24 | std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | blue;
    // One conversion serves the whole rectangle, as each pixel gets the same value.
    const std::uint32_t value = phStbImage_convertPixel(phStbImage_GfxMode_t(mode), argb);
    const int bytes = int(var.bits_per_pixel / 8);
    // Cut to the visible screen so no caller can write past the mapping.
    const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    // The end is exclusive: x 700 with width 100 on a 720 screen fills columns 700 to 719. A
    // rectangle wholly outside leaves the end at or before the start, and the loops do nothing.
    const int x1 = x + width > int(var.xres) ? int(var.xres) : x + width;
    const int y1 = y + height > int(var.yres) ? int(var.yres) : y + height;
    // Rows are line_length bytes apart and start at the visible offset: with 2880-byte lines and a
    // yoffset of 576, row 0 begins at byte 1658880.
    for (int row = y0; row < y1; ++row)
        for (int col = x0; col < x1; ++col)
            setPixel(mode, value,
                     frameBuffer + size_t(fix.line_length) * size_t(row + int(var.yoffset)) +
                         size_t(col + int(var.xoffset)) * size_t(bytes));
}

// Fills up to four strips with zero and leaves the picture's own area alone. For 400x300 at (160,
// 138) on 720x576 they are rows 0 to 137, rows 438 to 575, columns 0 to 159 and columns 560 to
// 719. The side strips run the full height, so the corners are filled twice.
void COrmelStbUtilities::clearDifference(const Rect& p, const fb_var_screeninfo& var, const fb_fix_screeninfo& fix,
                                         std::uint8_t* frameBuffer) {
    const int sw = int(var.xres), sh = int(var.yres);
    if (p.x <= 0 && p.y <= 0 && p.x + p.w >= sw && p.y + p.h >= sh) return;
    if (p.y > 0) rect(0, 0, sw, p.y, 0, 0, 0, 0, var, fix, frameBuffer);
    if (p.y + p.h < sh) rect(0, p.y + p.h, sw, sh - (p.y + p.h), 0, 0, 0, 0, var, fix, frameBuffer);
    if (p.x > 0) rect(0, 0, p.x, sh, 0, 0, 0, 0, var, fix, frameBuffer);
    if (p.x + p.w < sw) rect(p.x + p.w, 0, sw - (p.x + p.w), sh, 0, 0, 0, 0, var, fix, frameBuffer);
}

// The decoder's colour map callback: it hands the value back unchanged as the palette index and
// prints one C per call, which the palette test counts.
std::uint32_t COrmelStbUtilities::cmapFunction(std::uint32_t value) {
    std::fputc('C', stdout);
    return value;
}

// Gives -1 if the device, its screen information, the mapping or the picture's dimensions can't be
// had, releasing what was acquired so far. Once the strips are cleared the result is 0, and a
// decoding error is only logged.
int COrmelStbUtilities::showFirstImage(int restart) {
    const int fd = stb::devport::open("/dev/fb0", O_RDWR);
    if (fd < 0) return -1;
    fb_fix_screeninfo fix {};
    fb_var_screeninfo var {};
    // The order matters: screenFits runs only after both calls have filled their structures.
    if (stb::devport::ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0 || stb::devport::ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 ||
        !screenFits(var, fix)) {
        stb::devport::close(fd);
        return -1;
    }
    // The whole memory as the rows are laid out (line length), so every address below is inside.
    const size_t size = size_t(fix.line_length) * var.yres_virtual;
    void* map = stb::devport::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        stb::devport::close(fd);
        return -1;
    }
    auto* base = static_cast<std::uint8_t*>(map);
    const char* name = pictureName(int(var.xres), restart);
    int32_t width = 0, height = 0;
    // Nothing has been drawn yet, so a failure here leaves the old screen contents in place.
    if (phStbImage_GetDimensions(name, &width, &height) != phStbImage_Ok) {
        stb::devport::munmap(map, size);
        stb::devport::close(fd);
        return -1;
    }
    // A picture at least as large as the screen in one direction gets offset 0 there.
    const Rect picture{centred(int(var.xres), width), centred(int(var.yres), height), width, height};
    clearDifference(picture, var, fix, base);

    phStbImage_SetupParams_t setup {};
    setup.bScalingEnabled = true;
    setup.bFastScalingEnabled = true;
    // The visible origin; the decoder's rows are xres pixels apart as on the box's screens.
    setup.pInBuffer = base + (size_t(var.yoffset) * var.xres + var.xoffset) * var.bits_per_pixel / 8;
    setup.pInBuffer2 = nullptr;
    setup.InBufferHeight = int32_t(var.yres);
    setup.InBufferWidth = int32_t(var.xres);
    setup.OutImageOffsetX = picture.x;
    setup.OutImageOffsetY = picture.y;
    // The output size equals the picture's own size, so it is drawn one to one although scaling is
    // enabled.
    setup.OutImageHeight = height;
    setup.OutImageWidth = width;
    setup.gfxMode = phStbImage_GfxMode_t(getMode(var));
    setup.colourMapFunction = cmapFunction;
    setup.Callback = nullptr;
    const int32_t rc = phStbImage_Decode(name, &setup);
    if (rc != phStbImage_Ok)
        ormelLog(O_STB_LOG_ERR, "showFirstImage(): %s: %s\n", name, phStbImage_errorText(rc));

    // Reached after a failed decode too; the size must be the one that was mapped.
    stb::devport::munmap(map, size);
    stb::devport::close(fd);
    return 0;
}
