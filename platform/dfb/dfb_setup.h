#pragma once
// Starting DirectFB the same way everywhere.
//
// On the box DirectFB runs on its frame-buffer system. On a PC (a box root is set, or
// there is no frame-buffer device) it runs on the headless "dummy" system with the mode
// asked for; without a mode that screen would be 8x8. DirectFB's own signal handlers are
// off ("no-sighandler") so the application's crash handler gets fatal signals, and it is
// "quiet". STB_DFB_SYSTEM overrides the system ("dummy", "fbdev"); STB_DFB_MODE ("WxH")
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
// The system create() chose: "dummy" or "fbdev".
const char* systemName();
// A TrueType font that DirectFB can load (DejaVu Sans); CreateFont(NULL) fails here.
const char* fontFile(bool bold = false);

}  // namespace stb::dfb
