#include "dfb/dfb_setup.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "boxroot/boxroot.h"

namespace stb::dfb {

namespace {
std::string gSystem = "dummy";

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
    gSystem = forced && *forced ? forced : (realFrameBuffer() ? "fbdev" : "dummy");
    DirectFBSetOption("system", gSystem.c_str());
    // Off the box DirectFB loads its modules from our folder (Debian's, linked, beside
    // ours); STB_DFB_MODULES names another one.
    if (!boxroot::onBox() || std::getenv("STB_DFB_MODULES")) {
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
    return DirectFBCreate(out);
}

const char* systemName() { return gSystem.c_str(); }

const char* fontFile(bool bold) {
    return bold ? "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
                : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

}  // namespace stb::dfb
