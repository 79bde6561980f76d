/*
 * Maps output mode numbers to picture sizes and to the device layer's modes and encoder settings,
 * with no state between calls. The size and conversion functions answer unlisted numbers with a
 * fallback, while analogModeSetting refuses them. convertPelkoAnalogResolution yields the number
 * analogModeSetting takes: resolution 3 gives mode 1, and so 1280 x 720 progressive at 50 Hz.
 */
#include "ormelStbOutputModes.h"

namespace ormel::output {

void fullScreenSize(int resolution, int& width, int& height) {
    if (resolution >= 0 && resolution <= 3) {
        width = 1280;
        height = 720;
    } else if (resolution >= 4 && resolution <= 7) {
        width = 1920;
        height = 1080;
    } else {
        width = 720;
        height = 576;
    }
}

// Differs from fullScreenSize on purpose of the mapping: resolution 6 fills 1920 x 1080 but gets a
// 1280 x 720 buffer, and resolution 1 fills 1280 x 720 but gets 720 x 576.
void frameBufferSize(int resolution, int& width, int& height) {
    if (resolution == KvQSTBOutputInterface::RES_1280x720x50p || resolution == KvQSTBOutputInterface::RES_1920x1080x50i) {
        width = 1280;
        height = 720;
    } else {
        width = 720;
        height = 576;
    }
}

void directfbScreenSize(int ratio, int& width, int& height) {
    if (ratio == KvQSTBOutputInterface::RATIO_4_3) {
        width = 720;
        height = 576;
    } else {
        width = 1280;
        height = 720;
    }
}

int convertPelkoAnalogResolution(int resolution) {
    switch (resolution) {
    case 0: case 1: case 2: return ANALOG_720P_5994;
    case 3: return ANALOG_720P_50;
    case 4: case 5: return ANALOG_1080I_5994;
    case 6: return ANALOG_1080I_50;
    case 21: case 22: return ANALOG_SD_5994;
    default: return ANALOG_SD_50;
    }
}

int convertHDMIoutputResolution(int resolution) { return resolution == KvQSTBOutputInterface::RES_1920x1080x50i ? 1 : 0; }

int convertScartAspectratio(int ratio) { return ratio == KvQSTBOutputInterface::RATIO_16_9 ? 1 : 0; }

// The mode is the row index in kModes, so the rows must keep the order of AnalogMode. On false,
// out keeps its earlier content.
bool analogModeSetting(int mode, AnalogModeSetting& out) {
    // The 50 Hz family and the 60 Hz family (59.94 Hz) of the SD, 720p and 1080i pictures.
    static const AnalogModeSetting kModes[] = {
        {DSOR_720_576, DSEF_50HZ, DSESM_INTERLACED, 720, 576, false},
        {DSOR_1280_720, DSEF_50HZ, DSESM_PROGRESSIVE, 1280, 720, true},
        {DSOR_1920_1080, DSEF_50HZ, DSESM_INTERLACED, 1920, 1080, true},
        {DSOR_720_576, DSEF_59_94HZ, DSESM_INTERLACED, 720, 576, false},
        {DSOR_1280_720, DSEF_59_94HZ, DSESM_PROGRESSIVE, 1280, 720, true},
        {DSOR_1920_1080, DSEF_59_94HZ, DSESM_INTERLACED, 1920, 1080, true},
    };
    if (mode < 0 || mode >= int(sizeof kModes / sizeof kModes[0])) return false;
    out = kModes[mode];
    return true;
}

}  // namespace ormel::output
