#pragma once
// Programming the screen for an output mode: the encoders' resolution, frequency and scan
// mode, and the size of the frame buffer. These are the steps the device layer takes when
// the output mode changes; the display owner and the wrapper's output switching use them.
//
// Threads: "STBmain" (and the GUI thread during start-up); each call blocks only on the
// DirectFB screen and the frame-buffer device.
#include <directfb.h>

#include <string>

namespace ormel::output {

// Which encoders setScreenResolution writes.
enum EncoderSelect { ENCODER_DIGITAL = 0, ENCODER_ANALOG = 1, ENCODER_BOTH = 2 };

// Each chosen encoder gets the resolution, frequency and scan mode (TV standard PAL-I for
// interlaced 720 x 576, else digital). DFB_OK, or the first DirectFB failure.
DFBResult setScreenResolution(IDirectFBScreen* screen, int encoders, DFBScreenOutputResolution resolution,
                              DFBScreenEncoderFrequency frequency, DFBScreenEncoderScanMode scan);
// Both encoders to an analogue mode (0..5, see ormelStbOutputModes.h) on the primary screen.
// False for another mode or a DirectFB failure.
bool setAnalogResolution(IDirectFB* dfb, int mode);
// The visible size of the frame buffer device (a box path such as "/dev/fb0"). False, with
// a line on standard error naming the device, when it cannot be opened or refuses.
bool setupFBResolution(const std::string& device, int width, int height);

}  // namespace ormel::output
