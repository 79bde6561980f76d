#include "play.h"

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <sys/ioctl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <directfb.h>

#include "boxroot/boxroot.h"
#include "clock/clock.h"
#include "devport/devport.h"
#include "dfb/chip_directfb.h"
#include "dfb/dfb_setup.h"
#include "dfb/event_wait.h"
#include "screen/picture_file.h"
#include "ts_program.h"
#include "videoprov/stream_clock.h"

namespace stb::screentool {

namespace {

constexpr const char* kDecoderDemux = "/dev/dvb/adapter1/demux0";
constexpr const char* kDecoderDvr = "/dev/dvb/adapter1/dvr0";

// Writes the file into the decoder feed as fast as the decoders take it, in large blocking
// writes: each returns once the decoders took the whole block (or the provider stopped, when
// the feed drops what comes), so the writer sleeps while their buffers are full.
class Feeder {
public:
    bool start(const std::string& file) {
        in_ = std::fopen(file.c_str(), "rb");
        if (!in_) {
            std::fprintf(stderr, "stb-screen: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
            return false;
        }
        dvr_ = stb::devport::open(kDecoderDvr, O_WRONLY);
        if (dvr_ < 0) {
            std::fprintf(stderr, "stb-screen: cannot open %s: %s\n", kDecoderDvr, std::strerror(errno));
            return false;
        }
        thread_ = std::thread([this] { run(); });
        return true;
    }
    // After the provider stopped (a blocked write then returns).
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (dvr_ >= 0) stb::devport::close(dvr_);
        if (in_) std::fclose(in_);
        dvr_ = -1;
        in_ = nullptr;
    }
    ~Feeder() { stop(); }
    bool ended() const { return ended_; }

private:
    void run() {
        std::vector<std::uint8_t> buf(188 * 1024);
        while (!stop_) {
            const std::size_t n = std::fread(buf.data(), 1, buf.size(), in_);
            if (n == 0) break;
            std::size_t off = 0;
            while (off < n && !stop_) {
                const ssize_t w = stb::devport::write(dvr_, buf.data() + off, n - off);
                if (w > 0) {
                    off += std::size_t(w);
                    continue;
                }
                if (w < 0 && errno == EINTR) continue;
                std::fprintf(stderr, "stb-screen: writing %s: %s\n", kDecoderDvr,
                             w < 0 ? std::strerror(errno) : "nothing taken");
                stop_ = true;
            }
        }
        ended_ = true;
    }
    FILE* in_ = nullptr;
    int dvr_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false}, ended_{false};
};

bool route(int fd, int pid, dmx_pes_type_t type) {
    dmx_pes_filter_params p{};
    p.pid = std::uint16_t(pid);
    p.input = DMX_IN_DVR;
    p.output = DMX_OUT_DECODER;
    p.pes_type = type;
    p.flags = DMX_IMMEDIATE_START;
    return stb::devport::ioctl(fd, DMX_SET_PES_FILTER, &p) == 0;
}

// Holds the picture at the stream time asked for. Called back on the provider's decoding
// thread after each picture is drawn (GetPos then gives that picture's PTS), so speed 0 is
// set before the next picture can replace it; the waiting thread reads the result.
class Hold {
public:
    explicit Hold(double at) : offset_(std::llround(at * 90000)) {}
    // Before PlayTo: the provider whose pictures come.
    void watch(IDirectFBVideoProvider* provider) { provider_ = provider; }

    static void onPicture(void* self) { static_cast<Hold*>(self)->picture(); }

    // Waits up to `ms` for the hold; true once it is there.
    bool wait(int ms) {
        std::unique_lock<std::mutex> l(mutex_);
        return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return held_; });
    }
    // PTS of the first picture and of the one held (or the last shown).
    std::int64_t first() {
        std::lock_guard<std::mutex> l(mutex_);
        return first_;
    }
    std::int64_t last() {
        std::lock_guard<std::mutex> l(mutex_);
        return last_;
    }
    bool started() {
        std::lock_guard<std::mutex> l(mutex_);
        return first_ >= 0;
    }

private:
    void picture() {
        double pos = 0;
        if (provider_->GetPos(provider_, &pos) != DFB_OK) return;
        const std::int64_t pts = std::llround(pos * 90000);
        std::lock_guard<std::mutex> l(mutex_);
        if (held_) return;
        if (first_ < 0) first_ = pts;
        last_ = pts;
        if (stb::videoprov::ptsDiff(pts, first_) < offset_) return;
        provider_->SetSpeed(provider_, 0.0);
        held_ = true;
        cv_.notify_all();
    }

    IDirectFBVideoProvider* provider_ = nullptr;
    const std::int64_t offset_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    std::int64_t first_ = -1, last_ = -1;
};

// What the provider's video did, read from its events for up to `ms` (real time): a picture
// shown or dropped, its buffer ran empty, its codec cannot be decoded.
struct VideoNews {
    bool picture = false, exhausted = false, fatal = false;
};
VideoNews videoNews(IDirectFBEventBuffer* events, int ms) {
    VideoNews n;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (stb::dfb::waitForEventWithTimeout(events, 0, unsigned(std::max<long long>(1, left.count()))) != DFB_OK)
            continue;
        DFBEvent ev;
        while (events->GetEvent(events, &ev) == DFB_OK) {
            if (ev.clazz != DFEC_VIDEOPROVIDER || ev.videoprovider.data_type != DVPEDST_VIDEO) continue;
            const unsigned type = DFBChipEventType(&ev.videoprovider);
            n.picture = n.picture || type == DVPET_FRAMEDISPLAYED || type == DVPET_FRAMEDROPPED;
            n.exhausted = n.exhausted || type == DVPET_DATAEXHAUSTED;
            n.fatal = n.fatal || type == DVPET_FATALERROR;
        }
    } while (!n.picture && !n.exhausted && !n.fatal && std::chrono::steady_clock::now() < until);
    return n;
}

// Box time of one picture of the stream (25 a second until the stream says otherwise).
stb::clock::Duration pictureTime(IDirectFBVideoProvider* provider) {
    DFBStreamDescription d{};
    double rate = 25;
    if (provider->GetStreamDescription(provider, &d) == DFB_OK && d.video.framerate > 1 && d.video.framerate < 121)
        rate = d.video.framerate;
    return stb::clock::Duration(std::llround(1e9 / rate));
}

}  // namespace

int playAndShoot(const std::string& root, const std::string& stream, int program, double at,
                 stb::screen::Picture& picture) {
    // Without decoding the provider keeps its events and timing but draws nothing and calls
    // no frame callback: no picture would ever be held.
    if (const char* decode = std::getenv("STB_DECODE"); decode && std::strcmp(decode, "0") == 0) {
        std::fprintf(stderr, "stb-screen: --play needs pictures, and STB_DECODE=0 turns decoding off\n");
        return 1;
    }
    ProgramPids pids;
    std::string error;
    if (!findProgram(stream, program, pids, error)) {
        std::fprintf(stderr, "stb-screen: %s\n", error.c_str());
        return 1;
    }
    {
        stb::screen::Picture running;
        stb::screen::PictureReader other(root);
        if (other.fetch(running, 2000) != stb::screen::ReadResult::NoBox) {
            std::fprintf(stderr, "stb-screen: a box already runs on %s; --play needs a root of its own\n",
                         root.c_str());
            return 1;
        }
    }
    ::setenv("STB_ROOT", root.c_str(), 1);
    // This process's box clock: moved below picture by picture (before DirectFB and the
    // decoders start, which wait on it).
    const auto boxClock = std::make_shared<stb::clock::ManualClock>(std::chrono::system_clock::now());
    stb::clock::setClock(boxClock);

    IDirectFB* dfb = nullptr;
    if (stb::dfb::create(&dfb) != DFB_OK) {
        std::fprintf(stderr, "stb-screen: DirectFB does not start on the chip system under %s\n", root.c_str());
        return 1;
    }
    int status = 1;
    IDirectFBDisplayLayer* layer = nullptr;
    IDirectFBDisplayLayer* osd = nullptr;
    IDirectFBSurface* surface = nullptr;
    IDirectFBVideoProvider* provider = nullptr;
    IDirectFBEventBuffer* events = nullptr;
    int video = -1, audio = -1;
    Feeder feeder;
    Hold hold(at);  // outlives the provider's playing
    do {
        if (dfb->GetDisplayLayer(dfb, 2, &layer) != DFB_OK ||
            layer->SetCooperativeLevel(layer, DLSCL_EXCLUSIVE) != DFB_OK ||
            layer->GetSurface(layer, &surface) != DFB_OK || layer->SetOpacity(layer, 0xFF) != DFB_OK) {
            std::fprintf(stderr, "stb-screen: the main video layer cannot be taken\n");
            break;
        }
        // No GUI draws here: DirectFB's own desktop on the OSD layer would cover the video.
        if (dfb->GetDisplayLayer(dfb, DLID_PRIMARY, &osd) != DFB_OK ||
            osd->SetCooperativeLevel(osd, DLSCL_EXCLUSIVE) != DFB_OK || osd->SetOpacity(osd, 0) != DFB_OK) {
            std::fprintf(stderr, "stb-screen: the OSD layer cannot be hidden\n");
            break;
        }
        // DirectFB opens a provider's source itself: a root not laid by stb-root gets it here.
        if (!stb::boxroot::layDecoderFeedSource(root)) {
            std::fprintf(stderr, "stb-screen: cannot make %s under %s: %s\n", kDecoderDemux, root.c_str(),
                         std::strerror(errno));
            break;
        }
        const std::string source = stb::boxroot::path(kDecoderDemux);
        const DFBResult made = dfb->CreateVideoProvider(dfb, source.c_str(), &provider);
        if (made != DFB_OK) {
            std::fprintf(stderr, "stb-screen: no video provider for %s (%s)\n", kDecoderDemux,
                         DirectFBErrorString(made));
            provider = nullptr;
            status = 3;
            break;
        }
        // Routed once the provider is there: the chip's decoder then knows the video will come,
        // and the sound waits for the first picture to start the stream clock.
        video = stb::devport::open(kDecoderDemux, O_RDWR);
        audio = stb::devport::open(kDecoderDemux, O_RDWR);
        if (video < 0 || audio < 0 || !route(video, pids.videoPid, DMX_PES_VIDEO0) ||
            (pids.audioPid >= 0 && !route(audio, pids.audioPid, DMX_PES_AUDIO0))) {
            std::fprintf(stderr, "stb-screen: cannot route programme %d to the decoders on %s: %s\n",
                         pids.programNumber, kDecoderDemux, std::strerror(errno));
            break;
        }
        // The decoder feed carries no codec: name them as the box's DirectFB manager does.
        DFBChipStreamAttributes codecs{};
        int aacFormat = 0;
        const char* vcodec = videoEncoding(pids.videoType);
        const char* acodec = pids.audioPid >= 0 ? audioEncoding(pids.audioType, &aacFormat) : "";
        if (!*vcodec) {
            std::fprintf(stderr, "stb-screen: the decoders take no video of stream type 0x%02x (%s)\n",
                         unsigned(pids.videoType), stream.c_str());
            break;
        }
        codecs.flags = DFBStreamAttributeFlags(DSAF_VIDEO | (*acodec ? DSAF_AUDIO : 0));
        std::snprintf(codecs.video_encoding, sizeof codecs.video_encoding, "%s", vcodec);
        std::snprintf(codecs.audio_encoding, sizeof codecs.audio_encoding, "%s", acodec);
        codecs.audio_format = DFBStreamAudioFormat(aacFormat);
        if (IDirectFBVideoProvider_SetChipStreamAttributes(provider, codecs) != DFB_OK ||
            provider->CreateEventBuffer(provider, &events) != DFB_OK) {
            std::fprintf(stderr, "stb-screen: the video provider does not take %s/%s\n", vcodec, acodec);
            break;
        }
        hold.watch(provider);
        if (provider->PlayTo(provider, surface, nullptr, Hold::onPicture, &hold) != DFB_OK) {
            std::fprintf(stderr, "stb-screen: the video provider does not play %s\n", stream.c_str());
            break;
        }
        // Only a playing decoder takes the feed: what is written before is dropped.
        if (!feeder.start(stream)) break;
        // The box clock moves one picture time once the picture due was shown, so a loaded
        // machine only slows this down and drops no picture. Without a picture for a while it
        // moves on all the same: a gap in the stream, or its end (the buffer runs empty
        // after half a second of box time). The bound only catches a provider that stalls.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120 + int(at) * 30);
        bool fatal = false, running = false;  // running: the first picture came, the stream clock runs
        while (!hold.wait(0) && std::chrono::steady_clock::now() < until) {
            const bool written = feeder.ended();
            const VideoNews news = videoNews(events, running ? 1000 : 100);
            if ((fatal = news.fatal) || (news.exhausted && written)) break;
            running = running || news.picture;
            if (running && !hold.wait(0)) boxClock->advance(pictureTime(provider));
        }
        if (!hold.wait(0)) {
            const double got = hold.started() ? double(stb::videoprov::ptsDiff(hold.last(), hold.first())) / 90000 : 0;
            std::fprintf(stderr, "stb-screen: %s did not reach %.3f s (%s at %.3f s)\n", stream.c_str(), at,
                         fatal ? "its video cannot be decoded," : "stopped", got);
            break;
        }
        stb::screen::PictureReader reader;
        if (reader.fetch(picture, 20000) != stb::screen::ReadResult::Ok) {
            std::fprintf(stderr, "stb-screen: no picture from %s\n", reader.path().c_str());
            break;
        }
        const std::int64_t first = hold.first(), shown = hold.last();
        std::printf("%s: the picture of PTS %lld, %.3f s after the first picture (PTS %lld)\n", stream.c_str(),
                    static_cast<long long>(shown), double(stb::videoprov::ptsDiff(shown, first)) / 90000,
                    static_cast<long long>(first));
        status = 0;
    } while (false);

    if (provider) provider->Stop(provider);  // a stopped decoder drops its input: the feeder ends
    feeder.stop();
    if (events) events->Release(events);
    if (provider) provider->Release(provider);
    if (video >= 0) stb::devport::close(video);
    if (audio >= 0) stb::devport::close(audio);
    if (surface) surface->Release(surface);
    if (layer) layer->Release(layer);
    if (osd) osd->Release(osd);
    dfb->Release(dfb);
    return status;
}

}  // namespace stb::screentool
