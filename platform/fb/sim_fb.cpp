/*
 * Stands in for a Linux frame buffer with two pieces of state: a plain file that holds the pixels
 * and a "screeninfo" text that holds the mode. create() makes both, and from then on an open
 * through devport yields an FbHandle whose ioctls read and rewrite the text and whose mmap maps
 * the file. The picture functions at the end bypass the handle: they fetch the mode, open the file
 * themselves and work out byte positions from line length and pan offset. Changes of mode run
 * under infoMutex(), so a reader under that lock meets no half-made change.
 */
#include "fb/sim_fb.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

#include "boxroot/boxroot.h"
#include "devport/devport.h"
#include "simdev/sim_state.h"

namespace stb::sim::fb {

namespace {

constexpr const char* kDev = "fb0";

std::string memoryPath() {
    return boxroot::path("/dev/fb0");
}

// Guards reading, changing and writing back the screen information. It is not recursive: apply()
// expects its caller to hold it, while mode() takes it itself and must not be called with it held.
std::mutex& infoMutex() {
    static std::mutex m;
    return m;
}

// The keys must match those in decode(); a field added to one but not the other is lost on the
// next read.
std::string encode(const Mode& m) {
    std::ostringstream o;
    o << "xres=" << m.xres << "\nyres=" << m.yres << "\nxres_virtual=" << m.xresVirtual
      << "\nyres_virtual=" << m.yresVirtual << "\nxoffset=" << m.xoffset << "\nyoffset=" << m.yoffset
      << "\nbits_per_pixel=" << m.bitsPerPixel << "\nline_length=" << m.lineLength << "\n";
    return o.str();
}

// Lines without '=' and unknown keys are skipped, and a missing key leaves its field at 0. An
// empty text therefore gives the all-zero mode that means no frame buffer.
Mode decode(const std::string& text) {
    Mode m;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = line.substr(0, eq);
        const int v = std::atoi(line.c_str() + eq + 1);
        if (k == "xres")
            m.xres = v;
        else if (k == "yres")
            m.yres = v;
        else if (k == "xres_virtual")
            m.xresVirtual = v;
        else if (k == "yres_virtual")
            m.yresVirtual = v;
        else if (k == "xoffset")
            m.xoffset = v;
        else if (k == "yoffset")
            m.yoffset = v;
        else if (k == "bits_per_pixel")
            m.bitsPerPixel = v;
        else if (k == "line_length")
            m.lineLength = v;
    }
    return m;
}

// Scales each channel by its own maximum, so full intensity stays full: 31 becomes 255 and 16
// becomes 16 * 255 / 31 = 131. 0xF800, pure red, gives 0xFFFF0000.
std::uint32_t widen565(std::uint16_t q) {
    return 0xFF000000u | (((q >> 11) & 0x1Fu) * 255 / 31) << 16 | (((q >> 5) & 0x3Fu) * 255 / 63) << 8 |
           (q & 0x1Fu) * 255 / 31;
}

bool validDepth(int bpp) {
    return bpp == 8 || bpp == 16 || bpp == 32;
}

// Writes the mode and sizes the memory file to hold the whole virtual screen.
bool apply(Mode m) {
    // Refused before the file is touched, so a bad request leaves the old mode and memory in
    // force.
    if (m.xres <= 0 || m.yres <= 0 || !validDepth(m.bitsPerPixel)) return false;
    // The virtual screen can't be smaller than the visible one: asking for 1280 visible and 720
    // virtual columns gives 1280 of both.
    if (m.xresVirtual < m.xres) m.xresVirtual = m.xres;
    if (m.yresVirtual < m.yres) m.yresVirtual = m.yres;
    // Derived here whatever the caller passed, from the virtual width: 720 pixels at 32 bits make
    // 2880 bytes a row.
    m.lineLength = m.xresVirtual * m.bitsPerPixel / 8;
    int fd = ::open(memoryPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Bytes gained by growing the file read as zero, which is black; bytes already there stay. The
    // cast comes before the product so that it is worked out in off_t.
    const bool sized = ::ftruncate(fd, off_t(m.lineLength) * m.yresVirtual) == 0;
    ::close(fd);
    // The mode is recorded after the resize has succeeded, so the text doesn't promise memory the
    // file lacks.
    return sized && simdev::writeState(kDev, "screeninfo", encode(m));
}

// Describes a mode the way the kernel interface does. Fields with no counterpart in Mode are left
// zero by the memset.
void fillVar(const Mode& m, fb_var_screeninfo* v) {
    std::memset(v, 0, sizeof *v);
    v->xres = unsigned(m.xres);
    v->yres = unsigned(m.yres);
    v->xres_virtual = unsigned(m.xresVirtual);
    v->yres_virtual = unsigned(m.yresVirtual);
    v->xoffset = unsigned(m.xoffset);
    v->yoffset = unsigned(m.yoffset);
    v->bits_per_pixel = unsigned(m.bitsPerPixel);
    if (m.bitsPerPixel == 32) {
        // Bit offset, length, and 0 for most significant bit on the left. Together the four
        // describe 0xAARRGGBB, the layout that pixel() and readVisible() hand out.
        v->red = {16, 8, 0};
        v->green = {8, 8, 0};
        v->blue = {0, 8, 0};
        v->transp = {24, 8, 0};
    } else if (m.bitsPerPixel == 16) {
        v->red = {11, 5, 0};
        v->green = {5, 6, 0};
        v->blue = {0, 5, 0};
    } else {
        // At 8 bits a pixel is a palette index, so all three colours name the same whole byte.
        v->red = v->green = v->blue = {0, 8, 0};
    }
    // All ones, that is -1: the physical size in millimetres is unknown.
    v->height = v->width = 0xFFFFFFFFu;
    v->activate = FB_ACTIVATE_NOW;
}

// One open descriptor on the pixel file. It keeps no copy of the mode but decodes the text anew on
// each ioctl, so a change made through one handle shows in the others.
class FbHandle : public simdev::Handle {
public:
    explicit FbHandle(int fd) : fd_(fd) {}
    int fd() const override { return fd_.get(); }

    int ioctl(unsigned long request, void* arg) override {
        // Held over the whole request, so that two handles changing the mode can't overwrite each
        // other's update.
        std::lock_guard<std::mutex> g(infoMutex());
        Mode m = decode(simdev::readState(kDev, "screeninfo"));
        switch (request) {
        case FBIOGET_VSCREENINFO:
            if (!arg) return fail(EFAULT);
            fillVar(m, static_cast<fb_var_screeninfo*>(arg));
            return 0;
        case FBIOPUT_VSCREENINFO: {
            if (!arg) return fail(EFAULT);
            auto* v = static_cast<fb_var_screeninfo*>(arg);
            Mode n = m;
            n.xres = int(v->xres);
            n.yres = int(v->yres);
            n.xresVirtual = int(v->xres_virtual);
            n.yresVirtual = int(v->yres_virtual);
            n.xoffset = int(v->xoffset);
            n.yoffset = int(v->yoffset);
            n.bitsPerPixel = int(v->bits_per_pixel);
            if (!apply(n)) return fail(EINVAL);
            // Answers with what was stored rather than what was asked, so the caller sees a
            // virtual size that apply() enlarged.
            fillVar(decode(simdev::readState(kDev, "screeninfo")), v);
            return 0;
        }
        case FBIOGET_FSCREENINFO: {
            if (!arg) return fail(EFAULT);
            auto* f = static_cast<fb_fix_screeninfo*>(arg);
            std::memset(f, 0, sizeof *f);
            std::snprintf(f->id, sizeof f->id, "sim fb0");
            // Length of the whole virtual screen, which is also the file's size: 2880 * 576 =
            // 1658880 bytes for 720x576 at 32 bits.
            f->smem_len = unsigned(m.lineLength * m.yresVirtual);
            f->type = FB_TYPE_PACKED_PIXELS;
            f->visual = m.bitsPerPixel == 8 ? FB_VISUAL_PSEUDOCOLOR : FB_VISUAL_TRUECOLOR;
            f->ypanstep = 1;
            f->line_length = unsigned(m.lineLength);
            return 0;
        }
        case FBIOPAN_DISPLAY: {
            if (!arg) return fail(EFAULT);
            auto* v = static_cast<fb_var_screeninfo*>(arg);
            // The visible window has to stay inside the virtual screen. With 576 visible and 1152
            // virtual lines an offset of 576 is accepted and 577 refused.
            if (int(v->yoffset) + m.yres > m.yresVirtual || int(v->xoffset) + m.xres > m.xresVirtual)
                return fail(EINVAL);
            m.xoffset = int(v->xoffset);
            m.yoffset = int(v->yoffset);
            // Panning moves no pixels. It stores the offsets, which the picture functions below
            // add to their positions.
            simdev::writeState(kDev, "screeninfo", encode(m));
            return 0;
        }
        case FBIOBLANK:
            // For this request the argument is the blanking level itself, not a pointer, so it is
            // logged as a number.
            simdev::appendState(kDev, "blank", std::to_string(reinterpret_cast<std::uintptr_t>(arg)));
            return 0;
        default:
            return fail(ENOTTY);
        }
    }

    void* mmap(void* addr, size_t len, int prot, int flags, off_t offset) override {
        struct stat st {};
        // Asks for the file's size now, as a mode change may have resized it since the open.
        // Mapping pages past the end would succeed and then fault on access, so the request fails
        // here instead.
        if (::fstat(fd_.get(), &st) != 0 || offset < 0 || off_t(len) + offset > st.st_size) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        return ::mmap(addr, len, prot, flags, fd_.get(), offset);
    }

private:
    static int fail(int e) {
        errno = e;
        return -1;
    }
    simdev::UniqueFd fd_;
};

}  // namespace

void registerDevice() {
    devport::addDevice("/dev/fb0", [](const std::string&, int flags) -> std::unique_ptr<simdev::Handle> {
        // Checked at each open and not at registration, so the device can appear or vanish while
        // the program runs.
        if (!exists()) {
            errno = ENOENT;
            return nullptr;
        }
        // Passes on the access mode alone; a caller's O_CREAT or O_TRUNC can't create or empty the
        // pixel memory.
        int fd = ::open(memoryPath().c_str(), (flags & O_ACCMODE) | O_CLOEXEC);
        if (fd < 0) return nullptr;
        return std::make_unique<FbHandle>(fd);
    });
}

// Unlinks an old file before apply() makes a new one, which is why the screen starts black.
// Handles opened earlier keep the old file and its pixels.
bool create(int xres, int yres, int bitsPerPixel, int yresVirtual) {
    std::lock_guard<std::mutex> g(infoMutex());
    ::unlink(memoryPath().c_str());
    ::mkdir(boxroot::path("/dev").c_str(), 0755);
    Mode m;
    m.xres = xres;
    m.yres = yres;
    m.xresVirtual = xres;
    // Zero or less means no lines beyond the visible ones; more gives room to pan.
    m.yresVirtual = yresVirtual > 0 ? yresVirtual : yres;
    m.bitsPerPixel = bitsPerPixel;
    return apply(m);
}

// Deletes the pixel file and leaves the screen information, so exists() has to look for the file
// too. Descriptors already open go on working on the unlinked file.
void remove() {
    std::lock_guard<std::mutex> g(infoMutex());
    ::unlink(memoryPath().c_str());
}

// Needs both halves, a regular file and its screen information. It takes no lock itself.
bool exists() {
    struct stat st {};
    return ::stat(memoryPath().c_str(), &st) == 0 && S_ISREG(st.st_mode) && simdev::stateFlag(kDev, "screeninfo");
}

Mode mode() {
    if (!exists()) return Mode{};
    std::lock_guard<std::mutex> g(infoMutex());
    return decode(simdev::readState(kDev, "screeninfo"));
}

// Without a frame buffer mode() is all zero, so the range check turns every coordinate away before
// the file is opened.
std::uint32_t pixel(int x, int y) {
    const Mode m = mode();
    if (x < 0 || y < 0 || x >= m.xres || y >= m.yres) return 0;
    const int bytes = m.bitsPerPixel / 8;
    // Skips whole rows by line length, then pixels: (20, 10) on an unpanned 720-wide 32-bit screen
    // lies at 2880 * 10 + 20 * 4 = 28880.
    const off_t at = off_t(m.lineLength) * (y + m.yoffset) + off_t(x + m.xoffset) * bytes;
    int fd = ::open(memoryPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    // Starts at zero because a 16-bit pixel fills just two of the four bytes; on a little-endian
    // host these are the low ones.
    std::uint32_t v = 0;
    if (::pread(fd, &v, size_t(bytes), at) != bytes) v = 0;
    ::close(fd);
    return v;
}

bool readVisible(std::vector<std::uint8_t>& pixels, int& width, int& height) {
    const Mode m = mode();
    // 8 bits are refused as well, since no palette is kept to turn an index into a colour.
    if (m.xres <= 0 || m.yres <= 0 || (m.bitsPerPixel != 32 && m.bitsPerPixel != 16)) return false;
    int fd = ::open(memoryPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const int bytes = m.bitsPerPixel / 8;
    std::vector<unsigned char> row(size_t(m.xres) * size_t(bytes));
    pixels.resize(size_t(m.xres) * size_t(m.yres) * 4);
    bool ok = true;
    for (int y = 0; y < m.yres && ok; ++y) {
        const off_t at = off_t(m.lineLength) * (y + m.yoffset) + off_t(m.xoffset) * bytes;
        // A short read, as when the file has shrunk since mode() was called, ends the loop and
        // makes the result false. The output arguments have been changed by then.
        ok = ::pread(fd, row.data(), row.size(), at) == ssize_t(row.size());
        for (int x = 0; ok && x < m.xres; ++x) {
            std::uint32_t p;
            if (bytes == 4) {
                std::memcpy(&p, row.data() + size_t(x) * 4, 4);
            } else {
                std::uint16_t q;
                std::memcpy(&q, row.data() + size_t(x) * 2, 2);
                p = widen565(q);
            }
            std::memcpy(pixels.data() + (size_t(y) * size_t(m.xres) + size_t(x)) * 4, &p, 4);
        }
    }
    ::close(fd);
    width = m.xres;
    height = m.yres;
    return ok;
}

// Converts depth but not size. Rows go to the panned position, so lines and columns outside the
// visible window keep their content.
bool writeVisible(const void* pixels, int pitch, int width, int height, int bitsPerPixel) {
    const Mode m = mode();
    if (m.xres != width || m.yres != height || (m.bitsPerPixel != 32 && m.bitsPerPixel != 16) ||
        (bitsPerPixel != 32 && bitsPerPixel != 16))
        return false;
    int fd = ::open(memoryPath().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const int bytes = m.bitsPerPixel / 8;
    std::vector<unsigned char> row(size_t(width) * size_t(bytes));
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        // Steps by pitch, which may be larger than the pixels of a row; padding at the row's end
        // is not copied.
        const unsigned char* src = static_cast<const unsigned char*>(pixels) + size_t(y) * size_t(pitch);
        if (bitsPerPixel == m.bitsPerPixel) {
            std::memcpy(row.data(), src, row.size());
        } else {
            for (int x = 0; x < width; ++x) {
                if (bitsPerPixel == 32) {
                    std::uint32_t p;
                    std::memcpy(&p, src + size_t(x) * 4, 4);
                    // Keeps the top 5, 6 and 5 bits of red, green and blue and drops alpha:
                    // 0xFF112233 gives 2, 8 and 6, packed as 0x1106.
                    const std::uint16_t q =
                        std::uint16_t(((p >> 19) & 0x1F) << 11 | ((p >> 10) & 0x3F) << 5 | ((p >> 3) & 0x1F));
                    std::memcpy(row.data() + size_t(x) * 2, &q, 2);
                } else {
                    std::uint16_t q;
                    std::memcpy(&q, src + size_t(x) * 2, 2);
                    const std::uint32_t p = widen565(q);
                    std::memcpy(row.data() + size_t(x) * 4, &p, 4);
                }
            }
        }
        const off_t at = off_t(m.lineLength) * (y + m.yoffset) + off_t(m.xoffset) * bytes;
        ok = ::pwrite(fd, row.data(), row.size(), at) == ssize_t(row.size());
    }
    ::close(fd);
    return ok;
}

bool savePng(const std::string& hostPath) {
    std::vector<std::uint8_t> pixels;
    int w = 0, h = 0;
    if (!readVisible(pixels, w, h)) return false;
    FILE* out = std::fopen(hostPath.c_str(), "wb");
    if (!out) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Volatile, because a plain local changed after setjmp has no dependable value once longjmp
    // has come back.
    volatile bool ok = png && info;
    // libpng reports an error by jumping back to this point with a nonzero value, which leads to
    // the else branch and a false result.
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, out);
        png_set_IHDR(png, info, unsigned(w), unsigned(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<unsigned char> row(size_t(w) * 3);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                std::uint32_t p;
                std::memcpy(&p, pixels.data() + (size_t(y) * size_t(w) + size_t(x)) * 4, 4);
                // Takes red, green and blue out of 0xAARRGGBB; alpha is left out, as the PNG is
                // plain RGB.
                row[size_t(x) * 3] = (unsigned char)(p >> 16);
                row[size_t(x) * 3 + 1] = (unsigned char)(p >> 8);
                row[size_t(x) * 3 + 2] = (unsigned char)p;
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    // Reached after success and failure alike, so the libpng structures and the file are released
    // on both paths.
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return ok;
}

}  // namespace stb::sim::fb
