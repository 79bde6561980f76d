// The chip system's compositor thread: answers viewers' requests for the composed picture
// (screen/picture_file.h), composing straight into the shared picture file. It sleeps while
// nobody asks, and holds no picture memory once nobody has asked for a while. The OSD
// layer's picture is that of the frame buffer "/dev/fb0" when there is one of its size (the
// layer's flips write into it, see chip_frame_buffer_store), so what is drawn there directly
// shows too.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "chip_bridge.h"
#include "fb/sim_fb.h"
#include "screen/compose.h"
#include "screen/picture_file.h"

namespace {

using namespace stb::screen;

struct Compositor {
    std::unique_ptr<PictureWriter> writer;
    std::thread thread;
    std::atomic<bool> stop{false};
};

std::mutex gMutex;
std::atomic<Compositor*> gCompositor{nullptr};

PixelFormat formatOf(int f) {
    switch (f) {
    case CHIP_FORMAT_ARGB:
        return PixelFormat::Argb;
    case CHIP_FORMAT_RGB32:
        return PixelFormat::Rgb32;
    case CHIP_FORMAT_RGB16:
        return PixelFormat::Rgb16;
    case CHIP_FORMAT_I420:
        return PixelFormat::I420;
    case CHIP_FORMAT_YV12:
        return PixelFormat::Yv12;
    case CHIP_FORMAT_NV12:
        return PixelFormat::Nv12;
    case CHIP_FORMAT_YUY2:
        return PixelFormat::Yuy2;
    case CHIP_FORMAT_UYVY:
        return PixelFormat::Uyvy;
    default:
        return PixelFormat::Unknown;
    }
}

// After this many waits of 100 ms without a request the compositor lets go of what it keeps
// for the next picture: a viewer asking 25 times a second keeps it, a shot now and then does not.
constexpr int kIdleWaits = 20;

void run(Compositor* c) {
    std::vector<std::uint8_t> fbOsd;
    int idle = 0;
    while (!c->stop.load()) {
        const bool asked = c->writer->waitRequest(100);
        if (c->stop.load()) break;
        if (!asked) {
            if (++idle == kIdleWaits) {
                std::vector<std::uint8_t>().swap(fbOsd);
                releaseScratch();
                c->writer->releasePages();
            }
            continue;
        }
        idle = 0;
        const std::uint32_t answering = c->writer->pendingRequest();

        // The frame buffer is the OSD layer's memory: what was drawn into it directly (the
        // boot and restart pictures) shows as well. An OSD surface of its size is not copied.
        int fbw = 0, fbh = 0;
        const bool fb = stb::sim::fb::readVisible(fbOsd, fbw, fbh);
        chip_frame frames[CHIP_LAYERS];
        chip_output out{};
        chip_read_layers(frames, &out, fb ? fbw : 0, fb ? fbh : 0);
        std::vector<LayerFrame> layers;
        for (const chip_frame& f : frames) {
            LayerFrame l;
            l.id = f.id;
            l.level = f.level;
            if (f.present) {
                l.opacity = f.opacity;
                l.pixels = static_cast<const std::uint8_t*>(f.pixels);
                l.pitch = f.pitch;
                l.width = f.width;
                l.height = f.height;
                l.format = formatOf(f.format);
                l.source = {f.sx, f.sy, f.sw, f.sh};
                l.dest = {f.dx, f.dy, f.dw, f.dh};
            }
            if (f.id == 0 && fb && (!f.present || (fbw == f.width && fbh == f.height))) {
                l.pixels = fbOsd.data();
                l.pitch = fbw * 4;
                l.width = fbw;
                l.height = fbh;
                l.format = PixelFormat::Argb;
                if (!f.present) l.source = l.dest = {0, 0, fbw, fbh};
            }
            if (l.pixels) layers.push_back(l);
        }
        const Canvas picture = c->writer->begin(out.width, out.height);
        compose(std::move(layers), out.background, picture);
        c->writer->end(picture, answering, out.rate_millihz);
        for (chip_frame& f : frames) chip_frame_free(f.pixels);
    }
}

}  // namespace

extern "C" {

int chip_compositor_start(void) {
    std::lock_guard<std::mutex> g(gMutex);
    if (gCompositor) return 1;
    auto c = std::make_unique<Compositor>();
    // Without a place for the picture (no box root that can hold sim/screen/) the screen
    // still works; nobody can look at it.
    c->writer = PictureWriter::create();
    if (!c->writer) return 1;
    c->thread = std::thread(run, c.get());
    gCompositor = c.release();
    return 1;
}

void chip_compositor_stop(void) {
    std::lock_guard<std::mutex> g(gMutex);
    if (!gCompositor) return;
    Compositor* c = gCompositor.exchange(nullptr);
    c->stop = true;
    c->writer->wake();
    c->thread.join();
    delete c;
}

void chip_frame_buffer_store(const void* pixels, int pitch, int width, int height, int bitsPerPixel) {
    stb::sim::fb::writeVisible(pixels, pitch, width, height, bitsPerPixel);
}

void* chip_frame_alloc(unsigned long bytes) {
    return std::malloc(bytes);
}
void chip_frame_free(void* p) {
    std::free(p);
}

}  // extern "C"
