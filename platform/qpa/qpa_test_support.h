#pragma once
// For tests that run Qt on our platform plugin: the process's QApplication on "stbdfb" and
// the main video layer shown in one colour through plain DirectFB (the decoders' video
// provider is not needed for a picture under the OSD). GUI thread only.
#include <directfb.h>

#include <cstdint>
#include <functional>

#include "screen/picture_file.h"

namespace stb::qpa::testing {

// Makes the process's QApplication on our plugin at the DirectFB mode WxH (first call; it
// is kept to the process's end, so later calls only check). False when Qt took another
// platform. Unsets STB_DFB_SYSTEM, so the chip's system runs.
bool startApplication(const char* mode, const char* programName);

// Layer 2 (main video) taken exclusively, opaque, filled with 0xRRGGBB and flipped.
class VideoLayer {
public:
    VideoLayer() = default;
    VideoLayer(const VideoLayer&) = delete;
    VideoLayer& operator=(const VideoLayer&) = delete;
    ~VideoLayer();
    // On the GUI's IDirectFB; false (with nothing shown) when a DirectFB call fails.
    bool show(std::uint32_t rgb);

private:
    IDirectFBDisplayLayer* layer_ = nullptr;
    IDirectFBSurface* surface_ = nullptr;
};

// Fetches composed pictures (what the television shows) into `picture`, letting Qt paint in
// between, until `ready` holds for one; false when none did within 30 s (a hang).
bool composedPictureWhen(stb::screen::Picture& picture, const std::function<bool()>& ready);
// The picture's 0xRRGGBB at the point.
inline std::uint32_t rgbAt(const stb::screen::Picture& picture, int x, int y) {
    return picture.pixels[std::size_t(y) * std::size_t(picture.width) + std::size_t(x)] & 0xFFFFFFu;
}

}  // namespace stb::qpa::testing
