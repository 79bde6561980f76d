// Decoding speed of the chip's video provider: box seconds of stream decoded and drawn per
// CPU second of the whole process (the decoding thread, the feed's writer and DirectFB), for
// the generated SD MPEG-2 and 720p H.264 services fed through adapter 1's decoder feed,
// beside `ffmpeg -threads 1 -f null` on the same stream in the same run. The live path: on
// the chip's system, pictures go onto the main video layer's own surface, as the DirectFB
// manager plays them (the layer keeps their YUV until the screen is composed); then what one
// composed picture of that layer costs. For comparison, into an I420 and an ARGB surface of
// the application's (the latter a scaling conversion per picture). The box clock leaps to
// each picture's time as soon as the decoder waits for it, so nothing waits for time.
// Aim: a ratio of 0.8 or better.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "boxroot/boxroot.h"
#include "clock/clock.h"
#include "dfb/chip_directfb.h"
#include "dfb/dfb_setup.h"
#include "screen/picture_file.h"
#include "testing/box_root_test.h"
#include "testing/subprocess.h"
#include "videoprov/provider_harness.h"

using namespace stb::videoprov::test;

namespace {

constexpr int kPasses = 20;  // 3 s each

// Box time that leaps to every short deadline a waiter sets (a picture's time), while
// longer waits (an idle buffer's) wait for real.
class LeapingClock final : public stb::clock::Clock {
public:
    stb::clock::Duration monotonic() const override { return stb::clock::Duration(now_.load()); }
    stb::clock::WallTime wall() const override {
        return stb::clock::WallTime(std::chrono::seconds(1700000000)) + monotonic();
    }
    void setWall(stb::clock::WallTime) override {}
    std::cv_status waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             stb::clock::Duration deadline) override {
        std::int64_t now = now_.load();
        if (deadline.count() - now <= std::chrono::nanoseconds(std::chrono::milliseconds(100)).count()) {
            while (now < deadline.count() && !now_.compare_exchange_weak(now, deadline.count())) {
            }
            return std::cv_status::timeout;
        }
        cv.wait_for(lock, std::chrono::milliseconds(5));
        return now_.load() >= deadline.count() ? std::cv_status::timeout : std::cv_status::no_timeout;
    }

private:
    std::atomic<std::int64_t> now_{0};
};

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Case {
    const char* name;
    std::uint32_t mux;
    int pid;
    const char* codec;
    int width, height;
    DFBSurfacePixelFormat format;  // DSPF_UNKNOWN: the main video layer's own surface
};

// Box seconds per CPU second of the provider; 0 when it failed.
double providerRate(IDirectFB* dfb, IDirectFBSurface* layerSurface, const std::string& root, const Case& c,
                    long* frames) {
    DFBSurfaceDescription sd{};
    sd.flags = DFBSurfaceDescriptionFlags(DSDESC_WIDTH | DSDESC_HEIGHT | DSDESC_PIXELFORMAT | DSDESC_CAPS);
    sd.caps = DSCAPS_SYSTEMONLY;
    sd.width = c.width;
    sd.height = c.height;
    sd.pixelformat = c.format;
    IDirectFBSurface* surface = nullptr;
    IDirectFBVideoProvider* p = nullptr;
    IDirectFBEventBuffer* events = nullptr;
    if (c.format == DSPF_UNKNOWN) {
        surface = layerSurface;
        surface->AddRef(surface);
    } else if (dfb->CreateSurface(dfb, &sd, &surface) != DFB_OK) {
        return 0;
    }
    if (dfb->CreateVideoProvider(dfb, stb::boxroot::path(stb::boxroot::kDecoderFeedSource).c_str(), &p) != DFB_OK ||
        p->CreateEventBuffer(p, &events) != DFB_OK)
        return 0;
    p->DisableEvents(p, DVPET_ALL);  // and the chip's, below
    p->EnableEvents(p, DVPET_FRAMEDISPLAYED);
    DFBChipStreamAttributes s{};
    s.flags = DSAF_VIDEO;
    std::strcpy(s.video_encoding, c.codec);
    IDirectFBVideoProvider_SetChipStreamAttributes(p, s);
    p->PlayTo(p, surface, nullptr, nullptr, nullptr);
    const double t0 = cpuSeconds(RUSAGE_SELF);
    double rate = 0;
    {
        FeedWriter writer(airFile(root, c.mux), c.pid, -1, kPasses);
        EventLog log(events);
        *frames = 0;
        double t1 = t0;
        // Every picture of every pass, until none came for a second after the last write.
        while (log.waitFor([](const Event& e) { return e.type == DVPET_FRAMEDISPLAYED; }, std::chrono::seconds(1)) ||
               !writer.done()) {
            if (log.log.empty()) continue;
            ++*frames;
            log.log.clear();
            t1 = cpuSeconds(RUSAGE_SELF);
        }
        rate = double(*frames) / 25.0 / (t1 - t0);
        p->Stop(p);
    }
    events->Release(events);
    p->Release(p);
    surface->Release(surface);
    return rate;
}

double ffmpegRate(const std::string& file, const Case& c, long frames) {
    char map[32];
    std::snprintf(map, sizeof map, "0:i:%d", c.pid);
    const double t0 = cpuSeconds(RUSAGE_CHILDREN);
    const auto r =
        stb::test::runProcess({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1",
                               "-stream_loop", std::to_string(kPasses - 1), "-i", file, "-map", map, "-f", "null", "-"},
                              {}, {}, 600000);
    if (r.exitStatus != 0) return 0;
    return double(frames) / 25.0 / (cpuSeconds(RUSAGE_CHILDREN) - t0);
}

// CPU milliseconds of the process per composed picture of the screen as it is now.
double compositionMs() {
    stb::screen::PictureReader reader;
    stb::screen::Picture shot;
    if (reader.fetch(shot, 20000) != stb::screen::ReadResult::Ok) return 0;
    constexpr int kShots = 20;
    const double t0 = cpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < kShots; ++i)
        if (reader.fetch(shot, 20000) != stb::screen::ReadResult::Ok) return 0;
    return (cpuSeconds(RUSAGE_SELF) - t0) * 1000 / kShots;
}

}  // namespace

int main() {
    const std::string root = stb::test::makeTempDir("vprov-bench");
    setenv("STB_ROOT", root.c_str(), 1);
    unsetenv("STB_DFB_SYSTEM");  // the chip's own, with its layers
    if (!stb::boxroot::lay(root)) return 1;
    const std::string error = generateAir(root);
    if (!error.empty()) {
        std::fprintf(stderr, "provider_bench: cannot generate the air: %s\n", error.c_str());
        return 1;
    }
    stb::clock::setClock(std::make_shared<LeapingClock>());
    IDirectFB* dfb = nullptr;
    if (stb::dfb::create(&dfb, {1280, 720}) != DFB_OK) return 1;
    IDirectFBDisplayLayer* layer = nullptr;
    IDirectFBSurface* layerSurface = nullptr;
    if (dfb->GetDisplayLayer(dfb, 2, &layer) != DFB_OK ||
        layer->SetCooperativeLevel(layer, DLSCL_EXCLUSIVE) != DFB_OK || layer->SetOpacity(layer, 0xFF) != DFB_OK ||
        layer->GetSurface(layer, &layerSurface) != DFB_OK) {
        std::fprintf(stderr, "provider_bench: the chip's main video layer cannot be taken\n");
        return 1;
    }
    int status = 0;
    for (const Case& c : {Case{"SD MPEG-2 video layer", 474000000, 0x101, "MPEG2", 0, 0, DSPF_UNKNOWN},
                          Case{"720p H.264 video layer", 506000000, 0x501, "H264", 0, 0, DSPF_UNKNOWN},
                          Case{"SD MPEG-2 720x576 I420", 474000000, 0x101, "MPEG2", 720, 576, DSPF_I420},
                          Case{"720p H.264 I420", 506000000, 0x501, "H264", 1280, 720, DSPF_I420},
                          Case{"SD MPEG-2 720x576 ARGB", 474000000, 0x101, "MPEG2", 720, 576, DSPF_ARGB},
                          Case{"720p H.264 ARGB", 506000000, 0x501, "H264", 1280, 720, DSPF_ARGB}}) {
        // The best of three runs each, as other work on the machine slows single runs.
        long frames = 0;
        double ours = 0, theirs = 0;
        for (int run = 0; run < 3; ++run) {
            long shown = 0;
            const double r = providerRate(dfb, layerSurface, root, c, &shown);
            if (r > ours) {
                ours = r;
                frames = shown;
            }
            // ffmpeg decodes every picture of the passes.
            theirs = std::max(theirs, ffmpegRate(airFile(root, c.mux), c, long(kPasses) * 75));
        }
        if (ours <= 0 || theirs <= 0) {
            std::printf("%-24s failed (provider %.1f, ffmpeg %.1f)\n", c.name, ours, theirs);
            status = 1;
            continue;
        }
        std::printf(
            "%-24s provider %6.1f box s/CPU s (%ld pictures shown)   ffmpeg -threads 1 -f null %6.1f   "
            "ratio %.2f (aim >= 0.8)\n",
            c.name, ours, frames, theirs, ours / theirs);
        if (c.format == DSPF_UNKNOWN) {
            // The layer holds the last picture: what a shot or a VNC viewer's picture costs.
            const double ms = compositionMs();
            std::printf("%-24s composed 1280x720 picture: %.1f ms of CPU each\n", c.name, ms);
            if (ms <= 0) status = 1;
        }
    }
    layerSurface->Release(layerSurface);
    layer->Release(layer);
    dfb->Release(dfb);
    stb::clock::setClock(nullptr);
    stb::test::removeTree(root);
    return status;
}
