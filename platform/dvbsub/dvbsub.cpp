/*
 * Turns the PES stream of a DVB subtitle PID into decoded pages. Bytes come from a demultiplexer
 * descriptor through dvb_sub_read_data, or straight into dvb_sub_feed; the PES assembler joins
 * them into packets, and decode screens each packet against the region budget, runs FFmpeg on it
 * and calls new_data before returning. The assembler, codec and budget live in one Impl per
 * handle, so what one packet leaves behind affects the next. Closing a PID resets the assembler
 * and flushes the codec, but the handle can be opened again.
 */
#include "dvbsub/dvbsub.h"

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devport/devport.h"
#include "dvbsub/pes_assembler.h"
#include "dvbsub/region_budget.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

namespace {

constexpr int kDefaultWidth = 720, kDefaultHeight = 576;
constexpr std::size_t kReadChunk = 65536;
constexpr unsigned kFilterBuffer = 256 * 1024;

// Everything behind one handle, created in dvb_sub_init and deleted in dvb_sub_finalize. fd is -1
// while no filter is open; device and pid are kept after closing and serve the messages.
struct Impl {
    DvbSubCallbacks callbacks{};
    gpointer userData = nullptr;
    int fd = -1;
    unsigned pid = 0;
    std::string device;
    AVCodecContext* codec = nullptr;
    stb::dvbsub::PesAssembler pes;
    stb::dvbsub::RegionBudget regions;  // what the decoder may keep
    std::vector<std::uint8_t> packet;  // the subtitle segments of one PES, padded for FFmpeg
};

// Opens the decoder on first use and does nothing once it exists. A failure leaves codec null, so
// the next packet tries again.
bool openCodec(Impl& d) {
    if (d.codec) return true;
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_DVB_SUBTITLE);
    if (!c) return false;
    d.codec = avcodec_alloc_context3(c);
    if (!d.codec) return false;
    // A backstop to the regions' budget: no picture larger than full HD.
    d.codec->max_pixels = std::int64_t(stb::dvbsub::RegionBudget::kMaxWidth) * stb::dvbsub::RegionBudget::kMaxHeight;
    if (avcodec_open2(d.codec, c, nullptr) < 0) {
        avcodec_free_context(&d.codec);
        return false;
    }
    return true;
}

std::string what(int averr) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(averr, buf, sizeof buf);
    return buf;
}

// Smallest number of bits that can index that many colours, at most 8: 4 gives 2, 5 gives 3, 256
// gives 8, and 0 or 1 gives 0.
int bitsFor(unsigned colours) {
    int bits = 0;
    while (bits < 8 && (1u << bits) < colours) ++bits;
    return bits;
}

void decode(DvbSub* self, Impl& d, const stb::dvbsub::PesPacket& p) {
    if (!openCodec(d)) {
        std::fprintf(stderr, "dvbsub: %s: FFmpeg has no DVB subtitle decoder\n", d.device.c_str());
        return;
    }
    // Works on its own copy, which can be shortened after screening and then padded.
    d.packet.assign(p.data, p.data + p.length);
    stb::dvbsub::RegionBudget::Screened screened = d.regions.screen(d.packet.data(), d.packet.size());
    if (screened.restart) {  // the regions kept would pass the budget: a fresh decoder
        avcodec_free_context(&d.codec);
        // The budget counts regions held by the decoder just freed, so both must be cleared
        // together. The packet is then screened again, as the first answer was measured against
        // the old regions.
        d.regions.forget();
        if (!openCodec(d)) return;
        screened = d.regions.screen(d.packet.data(), d.packet.size(), false);
    }
    if (screened.refused)
        std::fprintf(stderr,
                     "dvbsub: %s: PID %u: %u subtitle region(s) refused: larger than the display (%dx%d) or than "
                     "the memory the regions may keep\n",
                     d.device.empty() ? "feed" : d.device.c_str(), d.pid, screened.refused, d.regions.displayWidth(),
                     d.regions.displayHeight());
    d.packet.resize(screened.length);
    // The real length is taken before the padding is added. FFmpeg's readers may run past the end
    // of the input, so zero bytes follow the data but are not counted in pkt->size.
    const std::size_t length = d.packet.size();
    d.packet.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return;
    // The packet only borrows this buffer, so av_packet_free leaves it alone and d.packet must
    // stay unchanged until decoding is done.
    pkt->data = d.packet.data();
    pkt->size = int(length);
    pkt->pts = p.hasPts ? std::int64_t(p.pts) : AV_NOPTS_VALUE;
    AVSubtitle sub{};
    int got = 0;
    const int r = avcodec_decode_subtitle2(d.codec, &sub, &got, pkt);
    av_packet_free(&pkt);
    if (r < 0) {
        std::fprintf(stderr, "dvbsub: %s: PID %u: a subtitle packet was not decoded (%s)\n", d.device.c_str(), d.pid,
                     what(r).c_str());
        return;
    }
    if (!got) return;

    // Our own copies of the palettes, padded to 256 entries, so a pixel whose index is
    // past the region's colours reads a transparent entry, never past the table.
    std::vector<DVBSubtitleRect> rects;
    std::vector<std::vector<guint32>> palettes;
    rects.reserve(sub.num_rects);
    palettes.reserve(sub.num_rects);
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect* r = sub.rects[i];
        // Rectangles without a bitmap are left out, so the page may hold fewer than sub.num_rects.
        if (!r || r->type != SUBTITLE_BITMAP || !r->data[0]) continue;
        palettes.emplace_back(256, 0u);
        // Bounds the copy below to the 256 entries allocated: a count of 300 copies 256, a
        // negative one copies none.
        const unsigned colours = unsigned(std::clamp(r->nb_colors, 0, 256));
        if (r->data[1]) std::memcpy(palettes.back().data(), r->data[1], colours * sizeof(guint32));
        DVBSubtitleRect out{};
        out.x = r->x;
        out.y = r->y;
        out.w = r->w;
        out.h = r->h;
        // The pixels are not copied; they stay FFmpeg's until avsubtitle_free.
        out.pixels = r->data[0];
        out.palette = palettes.back().data();
        out.bits = guint8(bitsFor(colours));
        out.rowstride = r->linesize[0];
        rects.push_back(out);
    }
    // Addresses are taken once rects is complete, so no later growth can move the records they
    // point to.
    std::vector<DVBSubtitleRect*> pointers;
    for (auto& r : rects) pointers.push_back(&r);
    DVBSubtitles page{};
    page.num_rects = guint32(pointers.size());
    // A page without regions is still delivered, with num_rects 0 and rects null.
    page.rects = pointers.empty() ? nullptr : pointers.data();
    // A display definition segment sets the decoder's size; without one the page is SD.
    const bool declared = d.codec->width > 0 && d.codec->height > 0;
    page.display_width = declared ? d.codec->width : kDefaultWidth;
    page.display_height = declared ? d.codec->height : kDefaultHeight;
    // FFmpeg gives milliseconds and the page carries whole seconds in 8 bits: 5000 becomes 5, 999
    // becomes 0, and 300000 is capped at 255.
    const guint8 timeOut = guint8(std::min<std::uint32_t>(sub.end_display_time / 1000, 255));
    if (d.callbacks.new_data) d.callbacks.new_data(self, p.pts, &page, timeOut, d.userData);
    // Must follow the callback, because the page's pixels point into sub.
    avsubtitle_free(&sub);
}

}  // namespace

// GObject requires the parent to be the first member, so that a pointer to the handle is also a
// valid GObject pointer.
struct _DvbSub {
    GObject parent;
    Impl* impl;
};

typedef struct _DvbSubClass {
    GObjectClass parent_class;
} DvbSubClass;

G_DEFINE_TYPE(DvbSub, dvb_sub, G_TYPE_OBJECT)

static void dvb_sub_finalize(GObject* object) {
    DvbSub* self = reinterpret_cast<DvbSub*>(object);
    // Runs while impl and codec still exist, since closing also resets them. The parent's finalize
    // comes last because it ends the object itself.
    dvb_sub_close_pid(self);
    avcodec_free_context(&self->impl->codec);
    delete self->impl;
    self->impl = nullptr;
    G_OBJECT_CLASS(dvb_sub_parent_class)->finalize(object);
}

static void dvb_sub_class_init(DvbSubClass* klass) { G_OBJECT_CLASS(klass)->finalize = dvb_sub_finalize; }

// GObject allocates the instance as plain zeroed memory without running C++ constructors, so the
// C++ members sit in a separately constructed Impl.
static void dvb_sub_init(DvbSub* self) { self->impl = new Impl(); }

DvbSub* dvb_sub_new(void) { return static_cast<DvbSub*>(g_object_new(DVB_TYPE_SUB, nullptr)); }

// A null record clears the callbacks; pages are then still decoded but handed to nobody.
void dvb_sub_set_callbacks(DvbSub* self, const DvbSubCallbacks* callbacks, gpointer userData) {
    if (!self) return;
    self->impl->callbacks = callbacks ? *callbacks : DvbSubCallbacks{};
    self->impl->userData = userData;
}

int dvb_sub_open_pid(DvbSub* self, guint16 pid, const char* demuxPath) {
    if (!self || !demuxPath) return -EINVAL;
    Impl& d = *self->impl;
    dvb_sub_close_pid(self);
    d.device = demuxPath;
    d.pid = pid;
    // Non-blocking mode lets dvb_sub_read_data drain the descriptor and return rather than wait
    // for more data.
    const int fd = stb::devport::open(demuxPath, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        // errno is saved first, since printing the message may change it.
        const int e = errno;
        std::fprintf(stderr, "dvbsub: %s: cannot open: %s\n", demuxPath, std::strerror(e));
        return -e;
    }
    // Set before the filter, because DMX_IMMEDIATE_START lets data flow as soon as the filter is
    // accepted.
    stb::devport::ioctl(fd, DMX_SET_BUFFER_SIZE, kFilterBuffer);  // a smaller default only loses more
    dmx_pes_filter_params f{};
    f.pid = pid;
    f.input = DMX_IN_FRONTEND;  // the tuned multiplex
    f.output = DMX_OUT_TAP;
    f.pes_type = DMX_PES_OTHER;
    f.flags = DMX_IMMEDIATE_START;
    if (stb::devport::ioctl(fd, DMX_SET_PES_FILTER, &f) != 0) {
        const int e = errno;
        std::fprintf(stderr, "dvbsub: %s: PID %u: the PES filter was refused: %s\n", demuxPath, unsigned(pid),
                     std::strerror(e));
        stb::devport::close(fd);
        return -e;
    }
    // Stored only once the filter is accepted; on the failure paths above d.fd stays -1 and there
    // is nothing left to close.
    d.fd = fd;
    dvb_sub_reset(self);
    return fd;
}

void dvb_sub_close_pid(DvbSub* self) {
    if (!self) return;
    Impl& d = *self->impl;
    if (d.fd >= 0) {
        stb::devport::ioctl(d.fd, DMX_STOP);
        stb::devport::close(d.fd);
        // Marks the filter as closed, so a second call does not close a descriptor number that may
        // since have been reused.
        d.fd = -1;
    }
    dvb_sub_reset(self);
}

void dvb_sub_reset(DvbSub* self) {
    if (!self) return;
    Impl& d = *self->impl;
    d.pes.reset();
    if (d.codec) avcodec_flush_buffers(d.codec);
}

void dvb_sub_feed(DvbSub* self, const guint8* data, size_t length) {
    if (!self || !data) return;
    Impl& d = *self->impl;
    // A packet may span several calls, since the assembler keeps the unfinished part; one call may
    // also complete several packets and so produce several callbacks.
    d.pes.push(data, length, [&](const stb::dvbsub::PesPacket& p) { decode(self, d, p); },
               [&](const char* why) {
                   std::fprintf(stderr, "dvbsub: %s: PID %u: %s\n", d.device.empty() ? "feed" : d.device.c_str(),
                                d.pid, why);
               });
}

void dvb_sub_read_data(DvbSub* self, int fd) {
    if (!self || fd < 0) return;
    Impl& d = *self->impl;
    std::vector<guint8> buf(kReadChunk);
    for (;;) {
        const ssize_t n = stb::devport::read(fd, buf.data(), buf.size());
        if (n > 0) {
            dvb_sub_feed(self, buf.data(), size_t(n));
            continue;
        }
        // Nothing more waits, or the stream has ended. An interrupted read is repeated, an
        // overflow drops the partial packet and reading goes on, and other errors end the loop
        // with a message.
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == EINTR) continue;
        if (errno == EOVERFLOW) {  // data was lost: a packet in progress is cut
            std::fprintf(stderr, "dvbsub: %s: PID %u: the filter's buffer overflowed\n", d.device.c_str(), d.pid);
            dvb_sub_reset(self);
            continue;
        }
        std::fprintf(stderr, "dvbsub: %s: PID %u: read: %s\n", d.device.c_str(), d.pid, std::strerror(errno));
        return;
    }
}
