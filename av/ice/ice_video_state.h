#pragma once
// The video decoder's state of device 0, shared by the video functions and the video
// provider's event thread (which writes the reported values).
#include <atomic>
#include <cstdint>

#include "ice/ice_video.h"

struct ICE_Video {
    ICE_VideoEncodingMode encodingMode = 0;
    std::atomic<ICE_VideoStatusCallback> callback{nullptr};
    void* userData = nullptr;
    int device = 0;
    int currentSource = 0;
    int selectedSource = 0;
    int streamType = 2;
    char codec[9] = "MPEG2";
    int pid = -1;
    int decoderFilter = -1;
    std::atomic<int> afd{-1};
    std::atomic<int> aspect{-1};
    std::atomic<int> width{720};
    std::atomic<int> height{576};
    ICE_DisplayWindow source{0, 0, 720, 576};
    ICE_DisplayWindow destination{0, 0, 720, 576};
    std::atomic<std::uint32_t> clock[2] = {{0}, {0}};
};

namespace stb::ice {
ICE_Video& videoState();
}
