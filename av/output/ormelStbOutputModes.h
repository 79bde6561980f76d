#pragma once
// What the output modes mean for the screen and the device layer: the full-screen size of
// a mode, the frame buffer size, and the conversions to the device layer's analogue and
// HDMI modes and the SCART aspect. Pure functions; any thread.
#include <directfb.h>

#include "KvQSTBOutputInterface.h"

namespace ormel::output {

using Resolution = KvQSTBOutputInterface::Resolution;
using Ratio = KvQSTBOutputInterface::Ratio;

// Full-screen picture size of a resolution: 1280 x 720 for 0..3, 1920 x 1080 for 4..7,
// 720 x 576 for every other value.
void fullScreenSize(int resolution, int& width, int& height);
// Frame buffer ("/dev/fb0") size: 1280 x 720 for 3 and 6, 720 x 576 for every other value.
void frameBufferSize(int resolution, int& width, int& height);
// DirectFB screen size start-up chooses: 720 x 576 for a 4:3 television, else 1280 x 720.
void directfbScreenSize(int ratio, int& width, int& height);

// The device layer's analogue modes.
enum AnalogMode {
    ANALOG_SD_50 = 0,
    ANALOG_720P_50 = 1,
    ANALOG_1080I_50 = 2,
    ANALOG_SD_5994 = 3,
    ANALOG_720P_5994 = 4,
    ANALOG_1080I_5994 = 5,
};
// 0, 1, 2 -> 4; 3 -> 1; 4, 5 -> 5; 6 -> 2; 21, 22 -> 3; every other value -> 0.
int convertPelkoAnalogResolution(int resolution);
// 6 -> 1 (1080i), every other -> 0 (720p).
int convertHDMIoutputResolution(int resolution);
// 16:9 -> 1, every other -> 0 (4:3).
int convertScartAspectratio(int ratio);

// What an analogue mode programs into the encoders.
struct AnalogModeSetting {
    DFBScreenOutputResolution resolution;
    DFBScreenEncoderFrequency frequency;
    DFBScreenEncoderScanMode scan;
    int width, height;
    bool hd;
};
// False for a mode outside 0..5.
bool analogModeSetting(int mode, AnalogModeSetting& out);

}  // namespace ormel::output
