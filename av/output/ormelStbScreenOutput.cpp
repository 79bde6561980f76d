/*
 * Writes an output mode to the DirectFB encoders and a size to the frame buffer device.
 * setAnalogResolution looks the mode up with analogModeSetting, holds the primary screen for the
 * length of the call and leaves the encoder work to setScreenResolution. setupFBResolution is
 * independent of both.
 */
#include "ormelStbScreenOutput.h"

#include <fcntl.h>
#include <linux/fb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devport/devport.h"
#include "ormelStbOutputModes.h"

namespace ormel::output {

DFBResult setScreenResolution(IDirectFBScreen* screen, int encoders, DFBScreenOutputResolution resolution,
                              DFBScreenEncoderFrequency frequency, DFBScreenEncoderScanMode scan) {
    if (!screen) return DFB_INVARG;
    int first = encoders, last = encoders;
    if (encoders == ENCODER_BOTH) {
        first = ENCODER_DIGITAL;
        last = ENCODER_ANALOG;
    } else if (encoders != ENCODER_DIGITAL && encoders != ENCODER_ANALOG) {
        return DFB_OK;
    }
    // Stops at the first failure. With ENCODER_BOTH the digital encoder is written first and keeps
    // its new setting if the analogue one then fails.
    for (int e = first; e <= last; ++e) {
        DFBScreenEncoderConfig c;
        std::memset(&c, 0, sizeof c);
        DFBResult r = screen->GetEncoderConfiguration(screen, e, &c);
        if (r != DFB_OK) return r;
        c.resolution = resolution;
        c.frequency = frequency;
        c.scanmode = scan;
        // Only interlaced 720 x 576 counts as PAL-I; the progressive picture of the same size is
        // digital.
        c.tv_standard = resolution == DSOR_720_576 && scan == DSESM_INTERLACED ? DSETV_PAL_I : DSETV_DIGITAL;
        // Set after the read, which fills the structure, so that only the four fields changed here
        // are marked for writing.
        c.flags = DFBScreenEncoderConfigFlags(DSECONF_TV_STANDARD | DSECONF_SCANMODE | DSECONF_FREQUENCY |
                                              DSECONF_RESOLUTION);
        r = screen->SetEncoderConfiguration(screen, e, &c);
        if (r != DFB_OK) return r;
    }
    return DFB_OK;
}

bool setAnalogResolution(IDirectFB* dfb, int mode) {
    AnalogModeSetting setting;
    if (!dfb || !analogModeSetting(mode, setting)) return false;
    IDirectFBScreen* screen = nullptr;
    if (dfb->GetScreen(dfb, DSCID_PRIMARY, &screen) != DFB_OK || !screen) return false;
    const DFBResult r = setScreenResolution(screen, ENCODER_BOTH, setting.resolution, setting.frequency, setting.scan);
    screen->Release(screen);
    return r == DFB_OK;
}

bool setupFBResolution(const std::string& device, int width, int height) {
    const int fd = stb::devport::open(device.c_str(), O_RDWR);
    if (fd < 0) {
        std::fprintf(stderr, "%s: cannot open for the output size: %s\n", device.c_str(), std::strerror(errno));
        return false;
    }
    fb_var_screeninfo info;
    std::memset(&info, 0, sizeof info);
    // The driver takes the whole structure back, so the current one is read first to keep values
    // such as the colour depth.
    bool ok = stb::devport::ioctl(fd, FBIOGET_VSCREENINFO, &info) == 0;
    if (!ok) {
        std::fprintf(stderr, "%s: FBIOGET_VSCREENINFO failed: %s\n", device.c_str(), std::strerror(errno));
    } else {
        info.xres = unsigned(width);
        info.yres = unsigned(height);
        // The virtual screen holds at least the visible one.
        if (info.xres_virtual < info.xres) info.xres_virtual = info.xres;
        // Only grows: a virtual height of 1152 stays for 576 lines, while 576 becomes 720 for 720
        // lines.
        if (info.yres_virtual < info.yres) info.yres_virtual = info.yres;
        // Makes the driver apply the mode even if nothing in it changed.
        info.activate = FB_ACTIVATE_FORCE;
        ok = stb::devport::ioctl(fd, FBIOPUT_VSCREENINFO, &info) == 0;
        if (!ok) std::fprintf(stderr, "%s: FBIOPUT_VSCREENINFO %dx%d failed: %s\n", device.c_str(), width, height,
                              std::strerror(errno));
    }
    // Closed after the messages, as closing could change the errno they print.
    stb::devport::close(fd);
    return ok;
}

}  // namespace ormel::output
