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
//
// The chip's video provider decodes from the decoder feed ("/dev/dvb/adapter1/demux0": what
// adapter 1's dvr0 and its DMX_OUT_DECODER filters deliver) or from a media file. The kit
// adds to IDirectFBVideoProvider: provider attributes (GetAttributes, SetAttributes), its
// own stream attributes with flags, Flush with a discard flag, buffer occupancy with
// validity bits (DirectFB 1.7's DFBBufferOccupancy is the kit's record) and events beyond
// DVPET_ALL. DirectFB 1.7's interface has no slots for the three kit methods, so they are
// the functions below, called with the provider as first argument; for a provider that is
// not the chip's they answer DFB_UNSUPPORTED.
//
// Clashes with DirectFB 1.7, mapped here by name:
// - DFBStreamAttributes: the kit's record (flags, 32-byte encodings, audio format, a
//   "supplied" word) is DFBChipStreamAttributes; 1.7's DFBStreamAttributes keeps its own
//   layout and SetStreamAttributes slot (flags follow from the non-empty encodings, its
//   audio.format carries the kit's AAC format values 1/2/4, where 1 is DSF_PES in 1.7).
// - Event types 0x8000 and 0x10000 lie outside 1.7's DVPET_ALL (0x7FFF), so outside the
//   range of its enum DFBVideoProviderEventType (in C++ such a value must not be read as
//   the enum): they are plain unsigned constants here, the event's type is read with
//   DFBChipEventType(), and the chip's EnableEvents and DisableEvents take masks holding
//   them (DVPET_CHIP_ALL covers every bit).
// - DVPFB_*: 1.7's IDirectFBVideoProvider has no Flush; IDirectFBDataBuffer's Flush takes
//   no flags.
#ifdef __cplusplus
extern "C" {
#endif

// Flags word of DFBVideoProviderAttributes.
typedef enum {
    DVPAF_NONE = 0x00000000,
    DVPAF_SD_UPSCALING = 0x00000020,   // SD pictures are upscaled to the output (kept; here a
                                       // picture always fills its destination)
    DVPAF_AUDIO_DECODING = 0x00000040, // audio is decoded (off in I-frame trick play)
    DVPAF_VIDEO_DECODING = 0x00000080, // video is decoded (the chip's start always sets it)
    DVPAF_FATAL_RESET = 0x00800000,    // the decoder resets itself after a fatal error (kept)
    DVPAF_FORCE_FE_SYNC = 0x01000000,  // the stream clock starts from the feed's PCR, so live
                                       // input at the air's pace keeps its decoding delay;
                                       // without it, at the first picture, shown at once
} DFBVideoProviderAttributeFlags;

#define DFB_VIDEO_PROVIDER_SOURCE_LENGTH 1024

// The chip's provider attributes (GetAttributes/SetAttributes, passed by value).
typedef struct {
    DFBVideoProviderAttributeFlags flags;
    // Speeds up to this factor are played smoothly; a faster speed is I-frame trick play,
    // where every picture fed is shown as soon as it is decoded.
    unsigned int max_smooth_speed;
    unsigned int mode;     // decoder mode word (9 for audio/video decoding)
    char source[DFB_VIDEO_PROVIDER_SOURCE_LENGTH];
    unsigned int param1;   // kept as set
    unsigned int param2;   // kept as set
} DFBVideoProviderAttributes;

// Flags of the kit's stream attributes.
typedef enum {
    DSAF_NONE = 0x00000000,
    DSAF_VIDEO = 0x00000001,
    DSAF_AUDIO = 0x00000002,
} DFBStreamAttributeFlags;

// Audio formats of "AAC".
typedef enum {
    DSAF_AAC_ADTS = 1,
    DSAF_AAC_ADIF = 2,
    DSAF_AAC_LATM = 4,
} DFBStreamAudioFormat;

#define DFB_CHIP_STREAM_ENCODING_LENGTH 32

// The kit's stream attributes (its DFBStreamAttributes). Encodings: video "MPEG2" (also
// MPEG-1), "H264", "MPEG4", "VC1"; audio "MPEG" (MPEG-1 layer I/II), "MP3", "AC3",
// "EAC3", "AAC" (with its format), "HE_AAC", "DTS", "PCM".
typedef struct {
    DFBStreamAttributeFlags flags;
    char video_encoding[DFB_CHIP_STREAM_ENCODING_LENGTH];
    char audio_encoding[DFB_CHIP_STREAM_ENCODING_LENGTH];
    DFBStreamAudioFormat audio_format;
    unsigned int supplied;  // 1 when the caller gave its own record
} DFBChipStreamAttributes;

// Flush flags.
typedef enum {
    DVPFB_NONE = 0x00000000,     // wait until the buffered data was played
    DVPFB_DISCARD = 0x00000001,  // drop the buffered data at once
} DFBVideoProviderFlushFlags;

// Validity bits of DFBBufferOccupancy.valid: DVSCAPS_VIDEO (1) and DVSCAPS_AUDIO (2).

// The chip's events beyond DirectFB's. The data type (DVPEDST_AUDIO 1, DVPEDST_VIDEO 2)
// tells audio from video; DVPET_FRAMEDISPLAYED carries the picture's 33-bit PTS in
// data[0] (low 32 bits) and data[1] (bit 32).
#define DVPET_FRAMEDROPPED 0x00008000u  // a picture was not shown
#define DVPET_SYNCLOCKED 0x00010000u    // presentation took the stream's clock
#define DVPET_CHIP_ALL 0x0003FFFFu

// The type of a video provider event as the chip raises it (any of the bits above).
static inline unsigned int DFBChipEventType(const DFBVideoProviderEvent* event) {
    unsigned int type;
    memcpy(&type, &event->type, sizeof type);
    return type;
}

DFBResult IDirectFBVideoProvider_GetAttributes(IDirectFBVideoProvider* thiz, DFBVideoProviderAttributes* ret_attr);
DFBResult IDirectFBVideoProvider_SetAttributes(IDirectFBVideoProvider* thiz, DFBVideoProviderAttributes attr);
DFBResult IDirectFBVideoProvider_SetChipStreamAttributes(IDirectFBVideoProvider* thiz, DFBChipStreamAttributes attr);
DFBResult IDirectFBVideoProvider_Flush(IDirectFBVideoProvider* thiz, DFBVideoProviderFlushFlags flags);

#ifdef __cplusplus
}
#endif
