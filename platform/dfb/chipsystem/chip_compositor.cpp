// The chip system's compositor thread: answers viewers' requests for the composed picture
// (screen/picture_file.h) and keeps the frame buffer "/dev/fb0" showing what the OSD layer
// shows. It sleeps while nobody asks and the OSD does not change.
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
    std::atomic<bool> osdChanged{false};
};

std::mutex gMutex;
std::atomic<Compositor*> gCompositor{nullptr};

PixelFormat formatOf(int f) {
    switch (f) {
    case CHIP_FORMAT_ARGB: return PixelFormat::Argb;
    case CHIP_FORMAT_RGB32: return PixelFormat::Rgb32;
    case CHIP_FORMAT_RGB16: return PixelFormat::Rgb16;
    default: return PixelFormat::Unknown;
    }
}

void run(Compositor* c) {
    Picture picture;
    std::vector<std::uint8_t> fbOsd;
    while (!c->stop.load()) {
        const bool asked = c->writer->waitRequest(100);
        if (c->stop.load()) break;
        const bool osd = c->osdChanged.exchange(false);
        if (!asked && !osd) continue;
        const std::uint32_t answering = c->writer->pendingRequest();

        chip_frame frames[CHIP_LAYERS];
        chip_output out{};
        chip_read_layers(frames, &out);
        if (osd && frames[0].present)
            stb::sim::fb::writeVisible(frames[0].pixels, frames[0].pitch, frames[0].width, frames[0].height,
                                       frames[0].format == CHIP_FORMAT_RGB16 ? 16 : 32);
        if (asked) {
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
                } else if (f.id == 0 && stb::sim::fb::readVisible(fbOsd, l.width, l.height)) {
                    l.pitch = l.width * 4;
                    // No DirectFB surface on the OSD layer yet: it shows what the frame
                    // buffer holds (the boot and restart pictures).
                    l.pixels = fbOsd.data();
                    l.format = PixelFormat::Rgb32;
                    l.source = {0, 0, l.width, l.height};
                    l.dest = {0, 0, l.width, l.height};
                } else {
                    continue;
                }
                layers.push_back(l);
            }
            compose(std::move(layers), out.background, out.width, out.height, picture);
            c->writer->publish(picture, answering, out.rate_millihz);
        }
        for (chip_frame& f : frames) chip_frame_free(f.pixels);
    }
}

}  // namespace

extern "C" {

int chip_compositor_start(void) {
    std::lock_guard<std::mutex> g(gMutex);
    if (gCompositor) return 1;
    auto c = std::make_unique<Compositor>();
    c->writer = PictureWriter::create();
    if (!c->writer) return 0;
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

void chip_compositor_osd_changed(void) {
    // Called from DirectFB's threads while it holds its own locks: only a flag and a wake.
    Compositor* c = gCompositor;
    if (!c) return;
    c->osdChanged = true;
    c->writer->wake();
}

void* chip_frame_alloc(unsigned long bytes) { return std::malloc(bytes); }
void chip_frame_free(void* p) { std::free(p); }

}  // extern "C"
