#include "dfb/dfb_setup.h"

#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "boxroot/boxroot.h"
#include "remote/remote_input.h"
#include "dfb/chip_directfb.h"
#include "screen/vnc_server.h"

namespace stb::dfb {

namespace {
std::string gSystem = "chip";

bool realFrameBuffer() {
    struct stat st {};
    return boxroot::onBox() && ::stat("/dev/fb0", &st) == 0 && S_ISCHR(st.st_mode);
}
}  // namespace

DFBResult create(IDirectFB** out, const Setup& setup) {
    if (!out) return DFB_INVARG;
    int argc = 1;
    char arg0[] = "stb";
    char* argvStore[] = {arg0, nullptr};
    char** argv = argvStore;
    DFBResult r = DirectFBInit(&argc, &argv);
    if (r != DFB_OK) return r;

    const char* forced = std::getenv("STB_DFB_SYSTEM");
    gSystem = forced && *forced ? forced : (realFrameBuffer() ? "fbdev" : "chip");
    DirectFBSetOption("system", gSystem.c_str());
    // Off the box DirectFB loads its modules from our folder (Debian's, linked, beside
    // ours; the chip system is only there); STB_DFB_MODULES names another one.
    if (!boxroot::onBox() || gSystem == "chip" || std::getenv("STB_DFB_MODULES")) {
        const char* dir = std::getenv("STB_DFB_MODULES");
        DirectFBSetOption("module-dir", dir && *dir ? dir : STB_DFB_MODULE_DIR);
    }
    char mode[32];
    std::snprintf(mode, sizeof mode, "%dx%d", setup.width, setup.height);
    // STB_DFB_MODE ("720x576") gives the screen mode from outside, as the television's
    // mode is given on the box.
    int w = 0, h = 0;
    const char* asked = std::getenv("STB_DFB_MODE");
    if (asked && std::sscanf(asked, "%dx%d", &w, &h) == 2 && w > 0 && h > 0)
        std::snprintf(mode, sizeof mode, "%dx%d", w, h);
    DirectFBSetOption("mode", mode);
    DirectFBSetOption("no-sighandler", nullptr);
    DirectFBSetOption("quiet", nullptr);
    DirectFBSetOption("no-vt", nullptr);
    DirectFBSetOption("no-debug", nullptr);
    if (setup.bgColor) DirectFBSetOption("bg-color", setup.bgColor);
    r = DirectFBCreate(out);
    if (r != DFB_OK || gSystem != "chip") return r;
    // DirectFB quietly takes another system when ours is missing: only our screen will do.
    IDirectFBScreen* screen = nullptr;
    DFBScreenDescription desc{};
    const bool ours = (*out)->GetScreen(*out, DSCID_PRIMARY, &screen) == DFB_OK &&
                      screen->GetDescription(screen, &desc) == DFB_OK && std::string(desc.name) == CHIP_DFB_SCREEN_NAME;
    if (screen) screen->Release(screen);
    if (!ours) {
        std::fprintf(stderr, "stb: DirectFB did not load the chip system from %s (screen \"%s\")\n",
                     std::getenv("STB_DFB_MODULES") ? std::getenv("STB_DFB_MODULES") : STB_DFB_MODULE_DIR, desc.name);
        (*out)->Release(*out);
        *out = nullptr;
        return DFB_NOIMPL;
    }
    // A viewer may watch the chip's screen (STB_VNC_PORT) and type on the box's remote;
    // a refused port is said, not fatal.
    stb::screen::vnc::setDefaultKeyHandler(stb::remote::vncKey);
    stb::screen::vnc::startFromEnvironment();
    return DFB_OK;
}

const char* systemName() {
    return gSystem.c_str();
}

const char* fontFile(bool bold) {
    return bold ? "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
                : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

}  // namespace stb::dfb
