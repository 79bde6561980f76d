#pragma once
// Starting DirectFB the same way everywhere.
//
// On the box DirectFB runs on its frame-buffer system. On a PC (a box root is set, or
// there is no frame-buffer device) it runs on the chip's own system module ("chip",
// platform/dfb/chipsystem: the chip's screen, encoders and four layers, composed into the
// picture under $STB_ROOT/sim/screen/) with the mode asked for; create() fails with
// DFB_NOIMPL when DirectFB took another system instead (it does so quietly). With
// STB_VNC_PORT set, the chip's screen is then served over VNC (screen/vnc_server.h). DirectFB's own signal handlers are
// off ("no-sighandler") so the application's crash handler gets fatal signals, and it is
// "quiet". STB_DFB_SYSTEM overrides the system ("chip", "dummy": DirectFB's headless one,
// "fbdev"); STB_DFB_MODE ("WxH")
// overrides the mode asked for. Off the box DirectFB loads its modules from the build's
// module folder (Debian's modules linked beside ours, see stb_dfb_module in CMake);
// STB_DFB_MODULES names another folder.
//
// DirectFB keeps one instance per process: create() while one exists returns it with
// its mode unchanged. Call from one thread at a time.

#include <directfb.h>

namespace stb::dfb {

struct Setup {
    int width = 1280;
    int height = 720;
    const char* bgColor = nullptr;  // DirectFB's "bg-color" option (AARRGGBB), when set
};

// DirectFBInit with the options above, then DirectFBCreate.
DFBResult create(IDirectFB** out, const Setup& setup = {});
// The system create() chose: "chip", "dummy" or "fbdev".
const char* systemName();
// A TrueType font that DirectFB can load (DejaVu Sans); CreateFont(NULL) fails here.
const char* fontFile(bool bold = false);

}  // namespace stb::dfb
