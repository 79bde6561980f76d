#pragma once
// bootprogress: the boot progress screen, drawn straight into the frame buffer "/dev/fb0"
// while stbapp starts: a grey bar growing in 100 steps with a logo above it, replaced once
// on the way. After each step it reads stbapp's counter file "/tmp/ormel.test" and stops
// when that reads "2\n"; at the end it clears the screen.
//
// Plain functions over process-wide state, on the program's one thread. The frame buffer
// is mapped from osd_fb_open to osd_fb_close; nothing is drawn unless it is mapped.

#include <cstdint>
#include <linux/fb.h>

struct bbox {
    std::int32_t x, y, w, h;
};

struct bimages {
    const char* fname;      // picture (box path); null ends the table
    std::int32_t progress;  // step at which it is drawn
};

extern bbox prline;  // the bar
extern bbox blogo;   // the logo box
extern const bimages logos[];

extern int fbfd;
extern fb_var_screeninfo vinfo;
extern fb_fix_screeninfo finfo;
extern unsigned char* fbbase;  // null unless mapped
extern std::size_t screensize;

// Opens and maps the frame buffer (line_length x yres_virtual bytes); only 32-bit pixels
// and a visible screen inside the mapping are taken. 0, or -1 after a report.
int osd_fb_open();
void osd_fb_close();
// Fills the rectangle with argb, clipped to the visible screen; nothing without a mapping.
void rect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t argb);
void calculate_screen();
void update_prline(std::int32_t percent);
// 0x00RRGGBB to a 3-3-2 palette index.
std::uint32_t cmapFunction(std::uint32_t pixel);
// Has the picture decoded into the logo box and prints the outcome.
void load_logo_to_membuf(const char* file);

// The program; the process status (0, or 1 when the frame buffer could not be set up).
int bootprogress_main(int argc, char** argv);
