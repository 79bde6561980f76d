#pragma once
// The television's progress screen while the updater writes the flash: a full-screen
// picture with two bars over it (the current image's erase and write, captioned with its
// file name; the whole update) and one status text line. DirectFB draws on the primary
// surface's back buffer; osd_flip copies it to the front.
//
// Plain functions over process-wide state, called from the program's one thread. When
// the set-up failed (no DirectFB, no surface) every drawing call does nothing, so the
// update itself goes on without a screen.

#include <cstdint>

#include <directfb.h>

// 1 when the primary surface is 1280 pixels wide (the 720p pictures), else 0 (PAL).
extern int mode_hd;
// Caption of the upper bar: the file name of the image being written, or null.
extern const char* progress_update_text;

struct osd_rect {
    std::int32_t x, y, w, h;
};
extern osd_rect progress_rect;  // upper bar
extern osd_rect overall_rect;   // lower bar
extern osd_rect text_rect;      // status line: y is the baseline, h the band cleared above it

// Sets DirectFB up, draws the first picture and fixes the layout. False when there is no
// screen to draw on (reported with DirectFBError).
bool osd_init();
// Releases the font, the layers held, the screen, the surface and DirectFB.
void osd_release();

// Draws the picture of that name from "/FactorySettings" over the whole surface.
void render_image_to_surface(const char* file_name);
void osd_draw_rect(int x, int y, int w, int h, std::uint32_t argb, int fill);
void osd_draw_centered_text(const char* text, int x, int y, std::uint32_t argb);
void osd_flip();
// Empties the bar at 0, else fills its left percent part; draws the caption; flips.
void set_bar_graph(const osd_rect& rect, int percent, std::uint32_t argb, const char* caption);
// The upper bar; step 3 is the erase, 4 the write (both draw alike).
void update_progress(int step, int percent);
// The lower bar.
void update_overall_progress(int percent);
// Writes text on status line 0; other lines do not exist and are ignored.
void update_osd(int line, const char* text);

// The primary surface, for looking at what was drawn (null without a screen).
IDirectFBSurface* osd_surface();
