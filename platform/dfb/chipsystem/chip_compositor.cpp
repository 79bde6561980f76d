// The chip system's compositor thread: answers viewers' requests for the composed picture
// (screen/picture_file.h). It sleeps while nobody asks. The OSD layer's picture is that of
// the frame buffer "/dev/fb0" when there is one of its size (the layer's flips write into
// it, see chip_frame_buffer_store), so what is drawn there directly shows too.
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

void run(Compositor* c) {
    Picture picture;
    std::vector<std::uint8_t> fbOsd;
    while (!c->stop.load()) {
        const bool asked = c->writer->waitRequest(100);
        if (c->stop.load()) break;
        if (!asked) continue;
        const std::uint32_t answering = c->writer->pendingRequest();

        chip_frame frames[CHIP_LAYERS];
        chip_output out{};
        chip_read_layers(frames, &out);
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
            int fbw = 0, fbh = 0;
            if (f.id == 0 && stb::sim::fb::readVisible(fbOsd, fbw, fbh) &&
                (!f.present || (fbw == f.width && fbh == f.height))) {
                // The frame buffer is the OSD layer's memory: what was drawn into it
                // directly (the boot and restart pictures) shows as well.
                l.pixels = fbOsd.data();
                l.pitch = fbw * 4;
                l.width = fbw;
                l.height = fbh;
                l.format = PixelFormat::Argb;
                if (!f.present) l.source = l.dest = {0, 0, fbw, fbh};
            }
            if (l.pixels) layers.push_back(l);
        }
        compose(std::move(layers), out.background, out.width, out.height, picture);
        c->writer->publish(picture, answering, out.rate_millihz);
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
