#pragma once
/* Between the chip system's DirectFB glue (C, chip_system.c) and its compositor (C++,
 * chip_compositor.cpp). The glue owns the layer and encoder state; the compositor thread
 * reads it through chip_read_layers(). */
#ifdef __cplusplus
extern "C" {
#endif

#define CHIP_LAYERS 4

enum {
    CHIP_FORMAT_ARGB,
    CHIP_FORMAT_RGB32,
    CHIP_FORMAT_RGB16,
    CHIP_FORMAT_I420,
    CHIP_FORMAT_YV12,
    CHIP_FORMAT_NV12,
    CHIP_FORMAT_YUY2,
    CHIP_FORMAT_UYVY,
    CHIP_FORMAT_UNKNOWN
};

typedef struct {
    int present; /* the layer has a region with a surface */
    int id, level;
    unsigned char opacity;
    int width, height, format, pitch;
    void* pixels; /* a copy of the front buffer, from chip_frame_alloc(); null when hidden */
    int sx, sy, sw, sh;
    int dx, dy, dw, dh;
} chip_frame;

typedef struct {
    int width, height;       /* the HDMI encoder's picture */
    unsigned rate_millihz;   /* its frame rate */
    unsigned background;     /* mixer 0's colour, 0xRRGGBB */
} chip_output;

/* Glue: the output and a copy of every layer's front buffer; call chip_frame_free() on
 * each present frame's pixels afterwards. An OSD layer (0) whose surface is
 * fb_width x fb_height is not copied (its pixels stay null): the frame buffer holds its
 * picture. Compositor thread. */
void chip_read_layers(chip_frame frames[CHIP_LAYERS], chip_output* out, int fb_width, int fb_height);

/* Compositor: started when the screen is initialised, stopped at its shutdown. */
int chip_compositor_start(void);
void chip_compositor_stop(void);
/* The OSD layer shows this picture now: the frame buffer gets it too. DirectFB's threads. */
void chip_frame_buffer_store(const void* pixels, int pitch, int width, int height, int bits_per_pixel);
void* chip_frame_alloc(unsigned long bytes);
void chip_frame_free(void* p);

#ifdef __cplusplus
}
#endif
