#ifndef PH_STB_IMAGE_H
#define PH_STB_IMAGE_H
/*
 * The chip kit's still-picture decoder, as the box's programs call it: ask a picture's
 * size, and decode it straight into a pixel buffer (usually the frame buffer) in one of
 * the kit's pixel modes. This stand-in decodes PNG files with libpng.
 *
 * File names are box paths: they are resolved through the box root (STB_ROOT), as every
 * other box path is. Picture files are outside input: a missing, truncated or malformed
 * file, or one larger than PH_STB_IMAGE_MAX_SIDE on a side, gives an error code and
 * leaves the buffer untouched.
 *
 * Threads: every function may be called from any thread; calls share no state. A decode
 * blocks on reading the file. The caller owns the buffer and keeps it valid during the
 * call; the colour-map function and the callback run on the calling thread.
 *
 * Callable from C and C++.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel modes of the output buffer. */
typedef enum {
    phStbImage_GfxMode_Clut256 = 0,  /* 1 byte per pixel: a palette index from the colour-map function */
    phStbImage_GfxMode_RGB565 = 1,   /* 2 bytes per pixel */
    phStbImage_GfxMode_ARGB1555 = 2, /* 2 bytes per pixel, alpha bit set for alpha >= 128 */
    phStbImage_GfxMode_ARGB4444 = 3, /* 2 bytes per pixel */
    phStbImage_GfxMode_ARGB8888 = 4, /* 4 bytes per pixel, 0xAARRGGBB in host byte order */
    phStbImage_GfxMode_YUV = 5       /* 4 bytes per pixel 0xAAYYUUVV (BT.601); converting only, no decoding */
} phStbImage_GfxMode_t;

/* Events reported through the setup record's Callback during a decode. */
typedef enum {
    phStbImage_frameEvent = 0, /* a whole picture now stands in the buffer */
    phStbImage_eofEvent = 1    /* the file holds no further picture; the decode ends */
} phStbImage_Event_t;

/* Result codes. 0 is success; the others are negative. */
typedef enum {
    phStbImage_Ok = 0,
    phStbImage_ErrBadParameter = -1,  /* null name/record/buffer, negative size, or a mode that cannot be written */
    phStbImage_ErrFileNotFound = -2,  /* the file cannot be opened */
    phStbImage_ErrBadFile = -3,       /* not a picture this decoder reads, or damaged */
    phStbImage_ErrTooLarge = -4,      /* a side beyond PH_STB_IMAGE_MAX_SIDE */
    phStbImage_ErrNoMemory = -5
} phStbImage_Error_t;

/* Largest width or height of a picture the decoder accepts. */
#define PH_STB_IMAGE_MAX_SIDE 4096

/* Maps a pixel 0x00RRGGBB to the value stored in Clut256 mode (a palette index). */
typedef uint32_t (*phStbImage_ColourMapFunction_t)(uint32_t pixel);
typedef void (*phStbImage_Callback_t)(phStbImage_Event_t event);

/*
 * What to decode into. The buffer holds InBufferHeight rows of InBufferWidth pixels, rows
 * back to back, in gfxMode's pixel size. The picture goes into the box of OutImageWidth x
 * OutImageHeight pixels whose top-left corner is at (OutImageOffsetX, OutImageOffsetY) in
 * the buffer; whatever of the box lies outside the buffer is clipped, never written.
 *
 * With bScalingEnabled the picture is scaled to fit the box with its aspect ratio kept,
 * and centred in it (box pixels it does not cover are left as they were); with
 * bFastScalingEnabled the scaling picks the nearest source pixel, otherwise it
 * interpolates. Without scaling the picture is placed unscaled at the box's top-left
 * corner and cut to the box. Pixels are written as decoded (alpha included), not blended.
 */
typedef struct {
    bool bScalingEnabled;
    bool bFastScalingEnabled;
    uint8_t* pInBuffer;  /* the buffer's first pixel */
    uint8_t* pInBuffer2; /* second plane of planar modes; unused by the modes decoded here */
    int32_t InBufferHeight;
    int32_t InBufferWidth;
    int32_t OutImageOffsetX;
    int32_t OutImageOffsetY;
    int32_t OutImageHeight;
    int32_t OutImageWidth;
    phStbImage_GfxMode_t gfxMode; /* Clut256, RGB565, ARGB1555, ARGB4444 or ARGB8888 */
    phStbImage_ColourMapFunction_t colourMapFunction; /* required in Clut256 mode, unused otherwise */
    phStbImage_Callback_t Callback;                   /* may be null */
} phStbImage_SetupParams_t;

/* Reads the picture's width and height from the file's header. 0 or an error code; the
 * outputs are set only on success. */
int32_t phStbImage_GetDimensions(const char* fileName, int32_t* pWidth, int32_t* pHeight);

/* Decodes the picture into the buffer the record describes. 0 when the picture stands in
 * the buffer (after the frame and end-of-file events), else an error code. */
int32_t phStbImage_Decode(const char* fileName, const phStbImage_SetupParams_t* pParams);

/* Converts a colour 0xAARRGGBB to the pixel value of a mode (Clut256: a 3-3-2 RGB index
 * of the box's default palette). Unknown modes give 0. */
uint32_t phStbImage_convertPixel(phStbImage_GfxMode_t mode, uint32_t argb);

/* Bytes per pixel of a mode the decoder writes; 0 for others. */
int32_t phStbImage_bytesPerPixel(phStbImage_GfxMode_t mode);

/* A short English text for a result code, for messages. */
const char* phStbImage_errorText(int32_t code);

#ifdef __cplusplus
}
#endif

#endif /* PH_STB_IMAGE_H */
