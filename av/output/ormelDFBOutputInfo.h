#pragma once
// The output description: what the display owner read of the screen's encoders and the
// current output state that the wrapper, the per-job video objects and the video provider
// read. Owned by the display owner (COrmelDFB); the others hold a pointer to it.
//
// Threads: written by the display owner (start-up on the GUI thread, changes on
// "STBmain"); read on "STBmain" and the job event threads. Plain fields, as on the box.
#include <directfb.h>

#include "KvQSTBOutputInterface.h"

// Room for two encoders: the digital (HDMI) and the analogue one.
constexpr int kOutputInfoEncoders = 2;

struct outputInfo {
    DFBScreenEncoderConfig encoderConfigs[kOutputInfoEncoders];
    DFBScreenEncoderDescription encoderDescriptions[kOutputInfoEncoders];
    KvQSTBOutputInterface::VideoMode autoScale;
    KvQSTBOutputInterface::Ratio aspectRatio;
    int zoomFactor;
    // Encoders the screen reports (may be more than the description holds).
    int numberOfEncoders;
    // The output-mode table row of the current resolution (COrmelStbResolution::kNoRow
    // when the table has none).
    int currentResolutionIndex;
    KvQSTBOutputInterface::VideoOutput videoOutput;
};
