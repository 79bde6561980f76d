// The video renderer's settings, kept per display under sim/video_renderer/.
#include "kit/phStbVideoRenderer.h"

#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "simdev/sim_state.h"

namespace {

constexpr const char* kDev = "video_renderer";
// Each entry point holds this from load to store. A setting is changed by rewriting the whole
// file, so two overlapping calls could both start from the old map and the later store would drop
// the earlier change.
std::mutex gMutex;

std::string fileOf(uint32_t display) { return "display" + std::to_string(display); }

// key=value lines of one display's file.
std::map<std::string, std::string> load(uint32_t display) {
    std::map<std::string, std::string> kv;
    // A line is split at its first '=', so a value may hold further ones. Lines without '=' are
    // skipped, and the last of two equal keys wins.
    for (const auto& line : stb::simdev::readStateLines(kDev, fileOf(display))) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

void store(uint32_t display, const std::map<std::string, std::string>& kv) {
    std::string text;
    for (const auto& [k, v] : kv) text += k + "=" + v + "\n";
    stb::simdev::writeState(kDev, fileOf(display), text);
}

uint32_t number(const std::map<std::string, std::string>& kv, const char* key, uint32_t dflt) {
    auto it = kv.find(key);
    if (it == kv.end()) return dflt;
    // stoul throws on text that does not start with a number and on values out of its range; both
    // end in dflt, as a missing key does.
    try {
        return uint32_t(std::stoul(it->second));
    } catch (...) {
        return dflt;
    }
}

}  // namespace

extern "C" {

phStbVideoRenderer_Error_t phStbVideoRenderer_ConfigurePictureQuality(uint32_t display, uint32_t hdProcessing,
                                                                      int32_t levelA, int32_t levelB) {
    if (display >= PH_STB_VIDEO_RENDERER_DISPLAYS) return PH_STB_VIDEO_RENDERER_ERR_BAD_DISPLAY;
    std::lock_guard<std::mutex> g(gMutex);
    auto kv = load(display);
    // Flags are stored as 0 or 1, whatever nonzero value the caller passes.
    kv["quality_hd"] = std::to_string(hdProcessing ? 1 : 0);
    kv["quality_a"] = std::to_string(levelA);
    kv["quality_b"] = std::to_string(levelB);
    store(display, kv);
    return PH_STB_VIDEO_RENDERER_OK;
}

phStbVideoRenderer_Error_t phStbVideoRenderer_SetOutputResolution(uint32_t display, uint32_t width, uint32_t height,
                                                                  uint32_t interlaced, uint32_t refreshHz) {
    if (display >= PH_STB_VIDEO_RENDERER_DISPLAYS) return PH_STB_VIDEO_RENDERER_ERR_BAD_DISPLAY;
    // Checked before the file is touched, so a refused mode leaves the old one in place. 1920x1080
    // at 50 passes; the same size at 24, or with a height of 0, does not.
    if (width == 0 || height == 0 || width > 4096 || height > 4096 || (refreshHz != 50 && refreshHz != 60))
        return PH_STB_VIDEO_RENDERER_ERR_BAD_PARAMETER;
    std::lock_guard<std::mutex> g(gMutex);
    // The present settings are loaded first because store replaces the file: without them the
    // quality and layer keys would be lost.
    auto kv = load(display);
    kv["width"] = std::to_string(width);
    kv["height"] = std::to_string(height);
    kv["interlaced"] = std::to_string(interlaced ? 1 : 0);
    kv["refresh"] = std::to_string(refreshHz);
    store(display, kv);
    return PH_STB_VIDEO_RENDERER_OK;
}

phStbVideoRenderer_Error_t phStbVideoRenderer_GetOutputResolution(uint32_t display, uint32_t* width, uint32_t* height,
                                                                  uint32_t* interlaced, uint32_t* refreshHz) {
    if (display >= PH_STB_VIDEO_RENDERER_DISPLAYS) return PH_STB_VIDEO_RENDERER_ERR_BAD_DISPLAY;
    std::lock_guard<std::mutex> g(gMutex);
    const auto kv = load(display);
    // Before any setting the outputs run at their start-up modes: 720p on HD, PAL on SD.
    if (width) *width = number(kv, "width", display == 0 ? 1280 : 720);
    // Each value falls back on its own when its key is missing, and a null pointer just skips that
    // value.
    if (height) *height = number(kv, "height", display == 0 ? 720 : 576);
    if (interlaced) *interlaced = number(kv, "interlaced", display == 0 ? 0 : 1);
    if (refreshHz) *refreshHz = number(kv, "refresh", 50);
    return PH_STB_VIDEO_RENDERER_OK;
}

phStbVideoRenderer_Error_t phStbVideoRenderer_SetLayerVisible(uint32_t display, uint32_t layer, uint32_t visible) {
    if (display >= PH_STB_VIDEO_RENDERER_DISPLAYS) return PH_STB_VIDEO_RENDERER_ERR_BAD_DISPLAY;
    if (layer >= PH_STB_VIDEO_RENDERER_LAYERS) return PH_STB_VIDEO_RENDERER_ERR_BAD_PARAMETER;
    std::lock_guard<std::mutex> g(gMutex);
    auto kv = load(display);
    // Each layer has its own key, so showing layer 0 stores "layer0_visible=1" and leaves the
    // others alone.
    kv["layer" + std::to_string(layer) + "_visible"] = std::to_string(visible ? 1 : 0);
    store(display, kv);
    return PH_STB_VIDEO_RENDERER_OK;
}

}  // extern "C"
