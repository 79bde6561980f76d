#pragma once
// The chip kit's additions to DirectFB, declared as the kit declares them for its DirectFB
// 1.2, and the kit values that differ from Debian's DirectFB 1.7, mapped by name here and
// nowhere else. Code above the platform uses these names, never the literals.

#include <directfb.h>
#include <string.h>

// --- Screen, encoders and layers -------------------------------------------------------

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
