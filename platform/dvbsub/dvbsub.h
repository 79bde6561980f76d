#pragma once
// The DVB subtitle library (libdvbsub) as the receiver uses it: a decoder handle (a
// GObject), a PES filter for the subtitle PID on a demultiplexer, and each decoded page
// handed back at once through a callback. On a PC the pages are decoded by FFmpeg's DVB
// subtitle decoder.
//
// One thread uses a handle (the receiver's GUI thread): dvb_sub_read_data decodes on the
// caller's thread and calls the new-data callback synchronously from within it. The page
// record and its buffers belong to the library and are valid only during the callback.
#include <glib-object.h>

#include <cstddef>
#include <cstdint>

G_BEGIN_DECLS

// One region of a page: an 8-bit palette index per pixel.
typedef struct _DVBSubtitleRect {
    int x, y, w, h;       // pixels, in the page's display size
    guint8* pixels;       // h lines of `rowstride` bytes
    guint32* palette;     // 2^bits entries, 0xAARRGGBB
    guint8 bits;          // log2 of the palette's entries
    int rowstride;        // bytes per line of pixels
} DVBSubtitleRect;

// One decoded page. The regions' coordinates are in display_width x display_height: the
// size a display definition segment declared, 720 x 576 without one.
typedef struct _DVBSubtitles {
    guint32 num_rects;
    DVBSubtitleRect** rects;
    int display_width, display_height;
} DVBSubtitles;

typedef struct _DvbSub DvbSub;

// pts: 90 kHz, 33 bits; page_time_out: seconds the page is shown.
typedef void (*DvbSubNewDataCallback)(DvbSub* dvb_sub, guint64 pts, DVBSubtitles* subs, guint8 page_time_out,
                                      gpointer user_data);

typedef struct _DvbSubCallbacks {
    DvbSubNewDataCallback new_data;
    gpointer _dvb_sub_reserved[3];
} DvbSubCallbacks;

#define DVB_TYPE_SUB (dvb_sub_get_type())
GType dvb_sub_get_type(void);

// A new decoder; release it with g_object_unref.
DvbSub* dvb_sub_new(void);
// The callbacks record is copied; user_data is handed to each callback.
void dvb_sub_set_callbacks(DvbSub* dvb_sub, const DvbSubCallbacks* callbacks, gpointer user_data);
// Opens the demultiplexer device (a box path, "/dev/dvb/adapterN/demux0") non-blocking and
// starts a PES filter on the PID over the tuned multiplex. Returns the descriptor, which is
// readable while data waits, or -errno after a line on standard error naming the device.
// A PID already open is closed first.
int dvb_sub_open_pid(DvbSub* dvb_sub, guint16 pid, const char* demux_path);
// Stops the filter and closes its descriptor; harmless when nothing is open.
void dvb_sub_close_pid(DvbSub* dvb_sub);
// Reads the descriptor until it has nothing more, decoding each whole PES packet.
void dvb_sub_read_data(DvbSub* dvb_sub, int fd);
// Hands the bytes of PES packets (as the filter gives them: packets one after another, in
// pieces of any size) to the decoder; dvb_sub_read_data uses it for what it reads.
void dvb_sub_feed(DvbSub* dvb_sub, const guint8* data, size_t length);
// Forgets a partly received packet and the decoder's state (after lost data).
void dvb_sub_reset(DvbSub* dvb_sub);

G_END_DECLS
