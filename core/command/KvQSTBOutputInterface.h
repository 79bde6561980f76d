#pragma once
// The output vocabulary shared by the GUI, the control layer and the core: output modes,
// aspect ratios, scaling modes, video outputs and media types. The core's resolution
// manager derives from this class; it has no operations of its own.

class KvQSTBOutputInterface {
public:
    virtual ~KvQSTBOutputInterface() = default;

    // Output modes. 0 and 23 are bounds, never a real mode.
    enum Resolution {
        RES_UNKNOWN = 0,
        RES_1280x720x60p = 1,
        RES_1280x720x59_94p = 2,
        RES_1280x720x50p = 3,  // the default
        RES_1920x1080x60i = 4,
        RES_1920x1080x59_94i = 5,
        RES_1920x1080x50i = 6,
        RES_1920x1080x29_97p = 7,
        RES_640x480x60p = 8,
        RES_800x600x75p = 9,
        RES_1024x768x75p = 10,
        RES_1360x768x60p = 11,
        RES_720x576x50p = 12,
        RES_720x480x60p = 13,
        RES_720x480x59_94p = 14,
        RES_PAL_BG = 15,
        RES_PAL_I = 16,
        RES_PAL_M = 17,
        RES_PAL_N = 18,
        RES_PAL_NC = 19,
        RES_SECAM = 20,
        RES_NTSC_M = 21,
        RES_NTSC_M_JPN = 22,
        RES_LAST = 23,
    };
    static constexpr int kResolutionCount = 22;

    // Aspect ratio of the television, valid 1..5. Only 2 (4:3, standard definition),
    // 3 (16:9) and 5 (14:9, the protected area of AFD/WSS) have a meaning of their own.
    enum Ratio { RATIO_1 = 1, RATIO_4_3 = 2, RATIO_16_9 = 3, RATIO_4 = 4, RATIO_14_9 = 5 };
    static constexpr int kRatioCount = 5;

    // Scaling of the picture into the screen, valid 1..4: 1 and 3 whole source, 2 crop,
    // 4 fit by shrinking the destination.
    enum VideoMode { VIDEO_MODE_NORMAL = 1, VIDEO_MODE_CROP = 2, VIDEO_MODE_NORMAL_2 = 3, VIDEO_MODE_FIT = 4 };
    static constexpr int kVideoModeCount = 4;

    // The selected video output, valid 1..2.
    enum VideoOutput { VIDEO_OUTPUT_1 = 1, VIDEO_OUTPUT_2 = 2 };
    static constexpr int kVideoOutputCount = 2;

    // What a playback or media job plays; 3 is the payload record's "not chosen".
    enum MediaType { MEDIA_TYPE_MP3 = 0, MEDIA_TYPE_TS = 1, MEDIA_TYPE_NONE = 3 };
};
