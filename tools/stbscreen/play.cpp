#include "play.h"

#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <directfb.h>

#include "boxroot/boxroot.h"
#include "devport/devport.h"
#include "dfb/dfb_setup.h"
#include "screen/picture_file.h"
#include "ts_program.h"

namespace stb::screentool {

namespace {

constexpr const char* kDecoderDemux = "/dev/dvb/adapter1/demux0";
constexpr const char* kDecoderDvr = "/dev/dvb/adapter1/dvr0";

// Writes the file into the decoder feed as fast as the decoders take it.
class Feeder {
public:
    bool start(const std::string& file) {
        in_ = std::fopen(file.c_str(), "rb");
        if (!in_) {
            std::fprintf(stderr, "stb-screen: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
            return false;
        }
        dvr_ = stb::devport::open(kDecoderDvr, O_WRONLY | O_NONBLOCK);
        if (dvr_ < 0) {
            std::fprintf(stderr, "stb-screen: cannot open %s: %s\n", kDecoderDvr, std::strerror(errno));
            return false;
        }
        thread_ = std::thread([this] { run(); });
        return true;
    }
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
        std::vector<std::uint8_t> buf(188 * 348);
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
                if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    std::fprintf(stderr, "stb-screen: writing %s: %s\n", kDecoderDvr, std::strerror(errno));
                    stop_ = true;
                    break;
                }
                pollfd p{dvr_, POLLOUT, 0};
                ::poll(&p, 1, 20);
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

}  // namespace

int playAndShoot(const std::string& root, const std::string& stream, int program, double at,
                 stb::screen::Picture& picture) {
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
    int video = -1, audio = -1;
    Feeder feeder;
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
        video = stb::devport::open(kDecoderDemux, O_RDWR);
        audio = stb::devport::open(kDecoderDemux, O_RDWR);
        if (video < 0 || audio < 0 || !route(video, pids.videoPid, DMX_PES_VIDEO0) ||
            (pids.audioPid >= 0 && !route(audio, pids.audioPid, DMX_PES_AUDIO0))) {
            std::fprintf(stderr, "stb-screen: cannot route programme %d to the decoders on %s: %s\n",
                         pids.programNumber, kDecoderDemux, std::strerror(errno));
            break;
        }
        if (!feeder.start(stream)) break;
        const std::string source = stb::boxroot::path(kDecoderDemux);
        const DFBResult made = dfb->CreateVideoProvider(dfb, source.c_str(), &provider);
        if (made != DFB_OK) {
            std::fprintf(stderr, "stb-screen: no video provider for %s (%s)\n", kDecoderDemux,
                         DirectFBErrorString(made));
            provider = nullptr;
            status = 3;
            break;
        }
        if (provider->PlayTo(provider, surface, nullptr, nullptr, nullptr) != DFB_OK) {
            std::fprintf(stderr, "stb-screen: the video provider does not play %s\n", stream.c_str());
            break;
        }
        // Wait for the stream time; the bound only catches a provider that stalls.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60 + int(at) * 10);
        double pos = 0;
        bool reached = false;
        while (std::chrono::steady_clock::now() < until) {
            if (provider->GetPos(provider, &pos) == DFB_OK && pos >= at) {
                reached = true;
                break;
            }
            DFBVideoProviderStatus st = DVSTATE_UNKNOWN;
            if (provider->GetStatus(provider, &st) == DFB_OK && (st == DVSTATE_FINISHED || st == DVSTATE_STOP) &&
                feeder.ended()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!reached) {
            std::fprintf(stderr, "stb-screen: %s did not reach %.3f s (stopped at %.3f s)\n", stream.c_str(), at, pos);
            break;
        }
        provider->SetSpeed(provider, 0.0);  // hold the picture of that time
        stb::screen::PictureReader reader;
        if (reader.fetch(picture, 20000) != stb::screen::ReadResult::Ok) {
            std::fprintf(stderr, "stb-screen: no picture from %s\n", reader.path().c_str());
            break;
        }
        status = 0;
    } while (false);

    if (provider) {
        provider->Stop(provider);
        provider->Release(provider);
    }
    feeder.stop();
    if (video >= 0) stb::devport::close(video);
    if (audio >= 0) stb::devport::close(audio);
    if (surface) surface->Release(surface);
    if (layer) layer->Release(layer);
    if (osd) osd->Release(osd);
    dfb->Release(dfb);
    return status;
}

}  // namespace stb::screentool
