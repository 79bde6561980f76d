/*
 * Paints a progress bar and a logo into a mapped frame buffer until another program's counter file
 * reads as started or the steps run out, then clears the screen. The program checks its one
 * argument first, then opens and maps the screen, works out the boxes from its size and walks the
 * steps. Drawing goes through the mode, mapping and box globals, so osd_fb_open must have
 * succeeded and calculate_screen must have run before a bar or logo is drawn. Closing undoes
 * whatever part of the opening was reached.
 */
#include "boot_progress.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "boxroot/boxroot.h"
#include "clock/clock.h"
#include "devport/devport.h"
#include "image/phStbImage.h"

bbox prline{};
bbox blogo{};
// Entries must be in rising order of progress, since the step loop compares only the current entry
// and only for equality; one placed after a later step would never be drawn and would hold up
// those behind it.
const bimages logos[] = {
    {"/FactorySettings/boot_directfb_40_top_720p.png", 0},
    {"/FactorySettings/boot_application_68_top_720p.png", 60},
    {nullptr, 0},
};

int fbfd = -1;
fb_var_screeninfo vinfo{};
fb_fix_screeninfo finfo{};
unsigned char* fbbase = nullptr;
std::size_t screensize = 0;

namespace {

constexpr std::uint32_t kBarColour = 0xFF808080;
constexpr std::uint32_t kClear = 0;
constexpr const char* kCounterFile = "/tmp/ormel.test";
constexpr int kSteps = 100;
constexpr const char* kUsage =
    "usage: bootprogress MS\n"
    "Draws the boot progress screen into /dev/fb0, a step every MS milliseconds (0 to 999),\n"
    "until /tmp/ormel.test reads \"2\", then clears it. Status: 0 done, 1 no usable frame\n"
    "buffer, 2 bad arguments.\n";

std::uint32_t* pixelAt(std::int32_t column, std::int32_t row) {
    // Adds the panning offsets, so callers count from the visible corner and must clip for
    // themselves. With a line length of 5376 and a yoffset of 80, pixel (128, 504) lies at 584 *
    // 5376 + 128 * 4 = 3140096 bytes.
    return reinterpret_cast<std::uint32_t*>(fbbase + std::size_t(row + std::int32_t(vinfo.yoffset)) * finfo.line_length +
                                            std::size_t(column + std::int32_t(vinfo.xoffset)) * 4);
}

// The visible screen must lie inside the mapping with 32-bit pixels: everything drawn is
// addressed from it.
bool drawable() {
    if (vinfo.bits_per_pixel != 32 || vinfo.xres == 0 || vinfo.yres == 0) return false;
    const std::uint64_t lineEnd = (std::uint64_t(vinfo.xoffset) + vinfo.xres) * 4;
    const std::uint64_t end = (std::uint64_t(vinfo.yoffset) + vinfo.yres) * finfo.line_length;
    return lineEnd <= finfo.line_length && end <= std::uint64_t(finfo.line_length) * vinfo.yres_virtual;
}

// Copies the logo box between the frame buffer and a buffer of xres x yres pixels.
void copyBox(std::vector<std::uint32_t>& screen, bool toScreen) {
    // The box is clipped to the visible screen for both directions. The buffer holds xres x yres
    // pixels without panning or line padding, while pixelAt accounts for both.
    const std::int32_t x0 = blogo.x < 0 ? 0 : blogo.x, y0 = blogo.y < 0 ? 0 : blogo.y;
    const std::int32_t x1 = std::min<std::int32_t>(blogo.x + blogo.w, std::int32_t(vinfo.xres));
    const std::int32_t y1 = std::min<std::int32_t>(blogo.y + blogo.h, std::int32_t(vinfo.yres));
    for (std::int32_t y = y0; y < y1 && x0 < x1; ++y) {
        std::uint32_t* line = &screen[std::size_t(y) * vinfo.xres + std::size_t(x0)];
        if (toScreen)
            std::memcpy(pixelAt(x0, y), line, std::size_t(x1 - x0) * 4);
        else
            std::memcpy(line, pixelAt(x0, y), std::size_t(x1 - x0) * 4);
    }
}

// True when stbapp's counter file says its core has started.
bool applicationStarted() {
    // Without blocking: a FIFO or a device there must not stop the screen.
    const int fd = ::open(stb::boxroot::path(kCounterFile).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    char text[64];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got < 0) return false;
    text[got] = '\0';
    return std::strcmp(text, "2\n") == 0;
}

constexpr int kMaxStepPauseMs = 999;

// The pause per step: a decimal number of milliseconds from 0 to 999, or -1 for any other
// text (a bar of 100 steps runs at most 100 s, and a typing slip never runs it for hours).
int stepPauseMs(const char* text) {
    const std::size_t digits = std::strspn(text, "0123456789");
    // The length is checked before the conversion, so atoi never sees a number too large for int.
    // Leading zeros count as digits: "007" is 7, "0007" is refused.
    if (digits == 0 || text[digits] != '\0' || digits > 3) return -1;
    const int n = std::atoi(text);
    return n <= kMaxStepPauseMs ? n : -1;
}

}  // namespace

// A failure leaves whatever was already opened in place, so the caller must call osd_fb_close
// after -1 too.
int osd_fb_open() {
    fbfd = stb::devport::open("/dev/fb0", O_RDWR);
    if (fbfd < 0) {
        std::perror("/dev/fb0");
        return -1;
    }
    if (stb::devport::ioctl(fbfd, FBIOGET_FSCREENINFO, &finfo) != 0) {
        std::perror("get fscreen");
        return -1;
    }
    if (stb::devport::ioctl(fbfd, FBIOGET_VSCREENINFO, &vinfo) != 0) {
        std::perror("get vscreen");
        return -1;
    }
    if (!drawable()) {
        std::printf("Frame buffer not usable: %u bits per pixel, line length %u\n", vinfo.bits_per_pixel,
                    finfo.line_length);
        return -1;
    }
    // The whole memory of the virtual screen, however long its lines are.
    screensize = std::size_t(finfo.line_length) * vinfo.yres_virtual;
    void* mapped = stb::devport::mmap(nullptr, screensize, PROT_READ | PROT_WRITE, MAP_SHARED, fbfd, 0);
    if (mapped == MAP_FAILED) {
        std::perror("mmap");
        return -1;
    }
    fbbase = static_cast<unsigned char*>(mapped);
    std::printf("Screen reso from framebuffer is %d x %d\n", vinfo.xres, vinfo.yres);
    return 0;
}

// Works after a partial osd_fb_open and can be called twice, because each handle is tested and
// then reset. The unmapping needs the screensize that the mapping was made with.
void osd_fb_close() {
    if (fbbase) stb::devport::munmap(fbbase, screensize);
    fbbase = nullptr;
    if (fbfd >= 0) stb::devport::close(fbfd);
    fbfd = -1;
}

void rect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t argb) {
    if (!fbbase) return;
    const std::int32_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    // The far edges are summed in 64 bits, so a large x plus width cannot overflow before it is
    // clipped. A rectangle wholly outside leaves an empty range and draws nothing.
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(x) + width, vinfo.xres);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(y) + height, vinfo.yres);
    for (std::int32_t row = y0; row < y1; ++row) {
        std::uint32_t* p = pixelAt(x0, row);
        for (std::int32_t column = x0; column < x1; ++column) *p++ = argb;
    }
}

// The boxes are fractions of the screen in ten-thousandths, rounded down: at 720 x 576 the bar
// starts at row 403 (403.2) and is 17 high (17.28).
void calculate_screen() {
    const std::int32_t w = std::int32_t(vinfo.xres), h = std::int32_t(vinfo.yres);
    prline = {w * 10 * 100 / 10000, h * 7000 / 10000, w * 80 * 100 / 10000, h * 300 / 10000};
    blogo = {w * 10 * 100 / 10000, h * 2500 / 10000, w * 80 * 100 / 10000, h * 4000 / 10000};
}

void update_prline(std::int32_t percent) {
    // Zero wipes the full bar area. Other values only paint from the left and erase nothing, so a
    // smaller value after a larger one needs a 0 between them. At width 1024, 50 fills 512 pixels.
    if (percent == 0) {
        rect(prline.x, prline.y, prline.w, prline.h, kClear);
        return;
    }
    rect(prline.x, prline.y, prline.w * percent * 100 / 10000, prline.h, kBarColour);
}

std::uint32_t cmapFunction(std::uint32_t pixel) {
    const std::uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    return (r >> 5) << 5 | (g >> 5) << 2 | (b >> 6);
}

void load_logo_to_membuf(const char* file) {
    if (!fbbase) return;
    phStbImage_SetupParams_t setup{};
    setup.bScalingEnabled = true;
    setup.bFastScalingEnabled = true;
    setup.pInBuffer2 = nullptr;
    setup.InBufferHeight = std::int32_t(vinfo.yres);
    setup.InBufferWidth = std::int32_t(vinfo.xres);
    setup.OutImageOffsetX = blogo.x;
    setup.OutImageOffsetY = blogo.y;
    setup.OutImageHeight = blogo.h;
    setup.OutImageWidth = blogo.w;
    setup.gfxMode = phStbImage_GfxMode_ARGB8888;
    setup.colourMapFunction = cmapFunction;
    setup.Callback = nullptr;
    // The decoder takes rows of exactly xres pixels; a frame buffer with longer lines gets
    // the picture through a copy of the screen.
    const bool direct = finfo.line_length == vinfo.xres * 4;
    std::vector<std::uint32_t> screen;
    if (direct) {
        // Here xoffset is 0, as drawable() accepts only lines that hold xoffset + xres pixels;
        // yoffset still moves the start down.
        setup.pInBuffer = fbbase + (std::size_t(vinfo.xoffset) + std::size_t(vinfo.xres) * vinfo.yoffset) * 4;
    } else {
        screen.resize(std::size_t(vinfo.xres) * vinfo.yres);
        // The box is fetched first so that pixels the decoder leaves alone return unchanged with
        // the copy back.
        copyBox(screen, false);
        setup.pInBuffer = reinterpret_cast<std::uint8_t*>(screen.data());
    }
    const std::int32_t rc = phStbImage_Decode(file, &setup);
    if (rc == 0) {
        if (!direct) copyBox(screen, true);
        std::printf("Decoded Image '%s'\n", file);
    } else {
        std::printf("Failed to decode image '%s' - error code %d\n", file, rc);
    }
}

int bootprogress_main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "bootprogress: %s\n%s", argc < 2 ? "the pause per step is missing" : "one argument only",
                     kUsage);
        return 2;
    }
    const int pauseMs = stepPauseMs(argv[1]);
    if (pauseMs < 0) {
        std::fprintf(stderr, "bootprogress: \"%s\" refused: the pause per step is a number of milliseconds from 0 to %d\n",
                     argv[1], kMaxStepPauseMs);
        return 2;
    }
    const int opened = osd_fb_open();
    calculate_screen();
    if (opened != 0) {
        osd_fb_close();
        return 1;
    }
    const auto pause = std::chrono::milliseconds(pauseMs);
    rect(0, 0, std::int32_t(vinfo.xres), std::int32_t(vinfo.yres), kClear);
    const bimages* logo = logos;
    for (int step = 0; step < kSteps; ++step) {
        // The table moves on even when decoding failed, so a missing picture is tried once and the
        // next still comes. The terminating null name stops the test for good.
        if (logo->fname && logo->progress == step) {
            load_logo_to_membuf(logo->fname);
            ++logo;
        }
        update_prline(step);
        if (pause.count() > 0) stb::clock::boxClock().sleepFor(pause);
        // Looked at after the drawing, so even a counter that already says started lets the first
        // step and its logo appear.
        if (applicationStarted()) break;
    }
    rect(0, 0, std::int32_t(vinfo.xres), std::int32_t(vinfo.yres), kClear);
    osd_fb_close();
    return 0;
}
