#pragma once
// The audio decoder's state, shared by the decoder and mixer functions of device 0.
#include "ice/ice_audio.h"

struct ICE_Audio {
    int device = 0;
    ICE_AudioStatusCallback callback = nullptr;
    void* userData = nullptr;
    int currentSource = 0;
    int selectedSource = 0;
    char codec[9] = "MPEG";
    int digitalOut = ICE_AUDIO_DIGITAL_PCM;
    unsigned char hdmiRouting = 0;
    int pid = -1;
    int decoderFilter = -1;
    int channelMode = 1;
    int channelCount = 2;
    int streamType = 0;
    int previousVolume = 0;
    int volume = 0;
};

namespace stb::ice {
ICE_Audio& audioState();
void setCodec(const char* name);
}  // namespace stb::ice
