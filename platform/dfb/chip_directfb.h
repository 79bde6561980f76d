#pragma once
// The chip kit's additions to DirectFB, declared as the kit declares them for its DirectFB
// 1.2, and the kit values that differ from Debian's DirectFB 1.7, mapped by name here and
// nowhere else. Code above the platform uses these names, never the literals.

#include <directfb.h>
#include <string.h>

// --- Screen, encoders and layers -------------------------------------------------------
//
// The chip's screen 0: mixer 0 (the analogue mixer, background colour), encoder 0 (digital,
// HDMI) and encoder 1 (analogue: TV standards, scan modes, slow blanking, WSS), outputs 0
// (HDMI) and 1 (analogue), and four layers in identifier order.
#define CHIP_DFB_SCREEN_NAME "Chip Screen"
#define CHIP_DFB_LAYER_OSD_NAME "FBDev Primary Layer [OSD]"
#define CHIP_DFB_LAYER_IMAGES_NAME "FBDev Primary Layer [Images]"
#define CHIP_DFB_LAYER_VIDEO_NAME "Primary Vid Layer [tmdlVss1]"
#define CHIP_DFB_LAYER_PIP_NAME "Secondary Vid Layer [tmdlVss2]"
#define CHIP_DFB_ENCODER_DIGITAL 0
#define CHIP_DFB_ENCODER_ANALOG 1
#define CHIP_DFB_MIXER_ANALOG 0

// Values of the kit's DirectFB 1.2 that Debian's DirectFB 1.7 gives differently. Code uses
// the names; the literals below are the kit's, for reading its documentation and stored
// values (chip_dfb_frequency_from_kit()).
//
// Encoder frequencies: kit DSEF_29_97HZ 0x8, DSEF_50HZ 0x20, DSEF_59_94HZ 0x40, DSEF_60HZ
// 0x80, DSEF_75HZ 0x100; DirectFB 1.7 has 0x2, 0x4, 0x8, 0x10, 0x20 (and 0x8 is 1.7's
// 59.94 Hz, 0x20 its 75 Hz, 0x100 its 23.976 Hz).
#define CHIP_KIT_DSEF_29_97HZ 0x008
#define CHIP_KIT_DSEF_50HZ 0x020
#define CHIP_KIT_DSEF_59_94HZ 0x040
#define CHIP_KIT_DSEF_60HZ 0x080
#define CHIP_KIT_DSEF_75HZ 0x100
static inline DFBScreenEncoderFrequency chip_dfb_frequency_from_kit(unsigned kit) {
    switch (kit) {
    case CHIP_KIT_DSEF_29_97HZ: return DSEF_29_97HZ;
    case CHIP_KIT_DSEF_50HZ: return DSEF_50HZ;
    case CHIP_KIT_DSEF_59_94HZ: return DSEF_59_94HZ;
    case CHIP_KIT_DSEF_60HZ: return DSEF_60HZ;
    case CHIP_KIT_DSEF_75HZ: return DSEF_75HZ;
    default: return DSEF_UNKNOWN;
    }
}

// The kit's 1360x768 computer mode. DirectFB 1.7 has no such resolution; the kit's value
// 0x2000 is 1.7's DSOR_960_540, which the chip does not offer, so the chip reads 0x2000 as
// 1360x768 (and it stays last in the flag order, as on the kit).
#define DSOR_1360_768 ((DFBScreenOutputResolution)0x00002000)

// The kit's WSS configuration: encoder configuration flag 0x800 with two pairs of fields
// (aspect: enable word and aspect bit; subtitles: first word and subtitle value). DirectFB
// 1.7 gives 0x800 to DSECONF_FRAMING and copies only the `framing` field under it, and the
// chip has no stereo framing, so the four kit fields travel packed in `framing` (one byte
// each). Set and read them only through these helpers.
#define DSECONF_WSS ((DFBScreenEncoderConfigFlags)0x00000800)
#define DSECAPS_WSS DSECAPS_FRAMING
typedef struct {
    unsigned char aspect_enable;  // 1: WSS aspect signalling on
    unsigned char aspect;         // WSS aspect bit (0, 0x01 .. 0x40)
    unsigned char subtitle_first; // first subtitle word (0)
    unsigned char subtitle;       // subtitle value (0, 1, 2, 4)
} ChipEncoderWss;
typedef char chip_dfb_wss_fits_framing[sizeof(DFBScreenEncoderPictureFraming) == sizeof(unsigned) ? 1 : -1];
static inline ChipEncoderWss chip_dfb_encoder_wss(const DFBScreenEncoderConfig* c) {
    unsigned v;
    memcpy(&v, &c->framing, sizeof v);  // not one of the enum's values: read as a word
    ChipEncoderWss w;
    w.aspect_enable = (unsigned char)(v & 0xFF);
    w.aspect = (unsigned char)((v >> 8) & 0xFF);
    w.subtitle_first = (unsigned char)((v >> 16) & 0xFF);
    w.subtitle = (unsigned char)((v >> 24) & 0xFF);
    return w;
}
static inline void chip_dfb_set_encoder_wss(DFBScreenEncoderConfig* c, ChipEncoderWss w) {
    const unsigned v = (unsigned)w.aspect_enable | ((unsigned)w.aspect << 8) | ((unsigned)w.subtitle_first << 16) |
                       ((unsigned)w.subtitle << 24);
    memcpy(&c->framing, &v, sizeof v);
}

// --- Video providers --------------------------------------------------------------------
