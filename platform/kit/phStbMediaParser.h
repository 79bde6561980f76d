#ifndef PH_STB_MEDIA_PARSER_H
#define PH_STB_MEDIA_PARSER_H
/*
 * The chip kit's media parser: what a media file holds (container, tracks, codecs,
 * duration), in the kit's codes. This stand-in reads the file with libavformat.
 *
 * Paths are box paths, resolved through the box root. Files are outside input: a file
 * that cannot be read, whose container is none of the kit's, or that holds no track the
 * kit knows gives an error code, says why on standard error, and leaves the record
 * zeroed.
 *
 * Threads: Init once; ProbeFileInfo from any thread (calls share no state); the
 * Codec2String texts are static.
 * Callable from C and C++.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Containers, as the kit reports them. */
typedef enum {
    phStbMediaParser_Container_Unknown = 0,
    phStbMediaParser_Container_TS = 1,        /* ".ts", ".spts" */
    phStbMediaParser_Container_M2TS = 2,      /* ".m2ts", ".m2t", ".mts" */
    phStbMediaParser_Container_MpegAudio = 3, /* MPEG audio elementary stream (".mp3", ".mp2") */
    phStbMediaParser_Container_ASF = 4,       /* ".asf", ".wmv", ".wma" */
    phStbMediaParser_Container_AVI = 6,
    phStbMediaParser_Container_MKV = 7,
    phStbMediaParser_Container_MP4 = 8,       /* ".mp4", ".m4a", ".m4v", ".mov", ".3gp" */
    phStbMediaParser_Container_FLV = 9,
    phStbMediaParser_Container_PS = 10,       /* MPEG program stream */
    phStbMediaParser_Container_CDXA = 11      /* video CD ".dat" */
} phStbMediaParser_Container_t;

typedef enum {
    phStbMediaParser_VideoCodec_None = 0,
    phStbMediaParser_VideoCodec_MPEG1 = 1,
    phStbMediaParser_VideoCodec_MPEG2 = 2,
    phStbMediaParser_VideoCodec_MPEG4 = 3, /* MPEG-4 part 2 (DivX, Xvid) */
    phStbMediaParser_VideoCodec_H264 = 4,
    phStbMediaParser_VideoCodec_VC1 = 5,   /* VC-1, WMV 3 */
    phStbMediaParser_VideoCodec_H263 = 6,  /* H.263, Sorenson Spark (FLV) */
    phStbMediaParser_VideoCodec_WMV = 7,   /* Windows Media Video 7 and 8 */
    phStbMediaParser_VideoCodec_Other = 15
} phStbMediaParser_VideoCodec_t;

typedef enum {
    phStbMediaParser_AudioCodec_None = 0,
    phStbMediaParser_AudioCodec_MPEG = 1,  /* MPEG-1/2 layer I and II */
    phStbMediaParser_AudioCodec_MP3 = 2,   /* MPEG layer III */
    phStbMediaParser_AudioCodec_AC3 = 3,
    phStbMediaParser_AudioCodec_DTS = 4,
    phStbMediaParser_AudioCodec_AAC = 5,
    phStbMediaParser_AudioCodec_HE_AAC = 6,
    phStbMediaParser_AudioCodec_WMA = 7,
    phStbMediaParser_AudioCodec_PCM = 8,
    phStbMediaParser_AudioCodec_EAC3 = 9,
    phStbMediaParser_AudioCodec_Other = 15
} phStbMediaParser_AudioCodec_t;

#define PH_STB_MEDIA_PARSER_MAX_TRACKS 8

typedef struct {
    uint32_t codec;         /* phStbMediaParser_VideoCodec_t */
    uint32_t descriptor[2]; /* [0] the track's stream id (TS PID, else its index); [1] width << 16 | height */
} phStbMediaParser_VideoTrack_t;

typedef struct {
    uint32_t codec;       /* phStbMediaParser_AudioCodec_t */
    uint32_t streamId;    /* TS PID, else the stream's index */
    uint32_t channels;
    uint32_t sampleRate;
    char language[4];     /* ISO 639-2 code or "" */
} phStbMediaParser_AudioTrack_t;

typedef struct {
    uint32_t container;      /* phStbMediaParser_Container_t */
    uint64_t durationMs;     /* 0 when the file does not say */
    uint32_t videoCodec;     /* codec of the first video track, or None */
    uint32_t numVideoTracks;
    phStbMediaParser_VideoTrack_t video[PH_STB_MEDIA_PARSER_MAX_TRACKS];
    uint32_t numAudioTracks;
    phStbMediaParser_AudioTrack_t audio[PH_STB_MEDIA_PARSER_MAX_TRACKS];
} phStbMediaParser_FileInfo_t;

typedef int32_t phStbMediaParser_Error_t;
#define PH_STB_MEDIA_PARSER_OK 0
#define PH_STB_MEDIA_PARSER_ERR_PARAMETER 1   /* null path or record */
#define PH_STB_MEDIA_PARSER_ERR_OPEN 2        /* the file cannot be opened or read */
#define PH_STB_MEDIA_PARSER_ERR_FORMAT 3      /* not a media file, or damaged */
#define PH_STB_MEDIA_PARSER_ERR_CONTAINER 4   /* a container the kit does not play */
#define PH_STB_MEDIA_PARSER_ERR_NO_TRACKS 5   /* no audio or video track the kit knows */

phStbMediaParser_Error_t phStbMediaParser_Init(void);
phStbMediaParser_Error_t phStbMediaParser_ProbeFileInfo(const char* path, phStbMediaParser_FileInfo_t* info);
/* The codec names the decoders take ("MPEG2", "H264", "MPEG", "AC3", ...); "None" for
 * None and unknown codes. */
const char* phStbMediaParser_VideoCodec2String(uint32_t codec);
const char* phStbMediaParser_AudioCodec2String(uint32_t codec);

#ifdef __cplusplus
}
#endif
#endif
