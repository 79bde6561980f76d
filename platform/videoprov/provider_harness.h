#pragma once
// For tests and benchmarks of the chip's video provider: DirectFB on its dummy system with
// a plain surface, the generated air, adapter 1's decoder feed written from a file, the
// provider's events, and FFmpeg's own decode of a frame to compare with.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <directfb.h>

#include "dfb/chip_directfb.h"

namespace stb::videoprov {
// The audio delay (microseconds) the provider was given with SetAudioDelay; 0 for an
// unknown provider (provider.cpp). For tests: a box reads no such value back.
long audioDelayOf(IDirectFBVideoProvider* provider);
}  // namespace stb::videoprov

namespace stb::videoprov::test {

// Lays the synthetic network into the box root's air (stb::air::generate); "" or why not.
std::string generateAir(const std::string& rootDir);
// Host path of the air file of a multiplex frequency.
std::string airFile(const std::string& rootDir, std::uint32_t hz);
// The air file's own PTS of a picture of PID `pid` the air played from it: the air moves
// each pass's time stamps on (platform/dvb/air_loop.h), so a picture shown from the air is
// found in the file at this time (-1: the file or the PID has none).
std::int64_t airFilePts(const std::string& airFile, int pid, std::int64_t played);

struct Event {
    unsigned type;  // DVPET_* or the chip's
    DFBVideoProviderEventDataSubType dataType;
    std::int64_t pts;  // of FRAMEDISPLAYED and FRAMEDROPPED
};
const char* eventName(unsigned type);

// Reads a provider's events as they come, keeping each one in log.
class EventLog {
public:
    explicit EventLog(IDirectFBEventBuffer* buffer) : buffer_(buffer) {}
    // True when an event of the log matches, else reads what arrives within `within` (real
    // time, only a bound against a hang) until one does; nothing when none did.
    std::optional<Event> waitFor(const std::function<bool(const Event&)>& match,
                 std::chrono::milliseconds within = std::chrono::seconds(60));
    // Takes what is already there.
    void drain();
    std::vector<Event> log;

private:
    bool readOne(int ms);
    IDirectFBEventBuffer* buffer_;
};

// A PES filter on adapter 1's demux0 from input (DMX_IN_DVR, DMX_IN_FRONTEND) to the
// decoders; its descriptor (the caller closes it), or -1.
int decoderFilter(int pid, int pesType, int input);

// Writes a transport stream into adapter 1's dvr0 (blocking writes in blocks of 18800
// bytes, as the player does) with DMX_IN_DVR/DMX_OUT_DECODER filters for its PIDs
// (-1: none).
class FeedWriter {
public:
    FeedWriter(const std::string& file, int videoPid, int audioPid, int passes = 1);
    ~FeedWriter();
    bool ok() const { return ok_; }
    // Writes bytes itself (with passes 0, nothing else writes); false on a failed write.
    bool write(const std::string& bytes);
    long long written() const { return written_; }
    bool done() const { return done_; }
    // Stops writing (the provider must drop input or stop so a blocked write returns).
    void finish();

private:
    std::vector<int> filters_;
    int dvr_ = -1;
    bool ok_ = false;
    std::atomic<bool> quit_{false}, done_{false};
    std::atomic<long long> written_{0};
    std::thread thread_;
};

// The I-pictures of an MPEG-2 video PID, each the TS packets of its PES packet, with
// their PTS; and the nine packets the player sends after one to push it out.
struct IFrame {
    std::string packets;
    std::int64_t pts;
};
std::vector<IFrame> mpeg2IFrames(const std::string& file, int pid);
std::string flushPackets(int pid);

// 32-bit ARGB pixels.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};
Picture readSurface(IDirectFBSurface* surface);
// FFmpeg's decode of the first frame of the file's stream `map` (ffmpeg -map syntax) at or
// after `seconds` (its own time stamps kept), scaled to width x height; decoded through the
// file `scratch` (default: beside `file`).
Picture ffmpegFrame(const std::string& file, const std::string& map, double seconds, int width, int height,
                    std::string* error, const std::string& scratch = "");
// The same of the part x, y, partWidth x partHeight of the frame (the source rectangle a
// layer shows), scaled to width x height.
Picture ffmpegFrameOfPart(const std::string& file, const std::string& map, double seconds, int x, int y, int partWidth,
                          int partHeight, int width, int height, std::string* error, const std::string& scratch = "");
// FFmpeg's decode of every picture of the file's stream `map` that it shows from the file's
// start (one thread, its own time stamps kept), each scaled to width x height, kept in the
// file `scratch` (removed with this).
class FfmpegPictures {
public:
    bool decode(const std::string& file, const std::string& map, int width, int height, const std::string& scratch,
                std::string* error);
    ~FfmpegPictures();
    std::size_t size() const { return pts_.size(); }
    // PTS (90 kHz, 33 bits) of each picture, in the order shown.
    const std::vector<std::int64_t>& pts() const { return pts_; }
    // Whether each picture is a random-access picture (FFmpeg's key pictures).
    const std::vector<bool>& keys() const { return keys_; }
    Picture at(std::size_t i) const;

private:
    std::string raw_;
    int width_ = 0, height_ = 0;
    std::vector<std::int64_t> pts_;
    std::vector<bool> keys_;
};
// PSNR over the R, G and B channels.
double psnr(const Picture& a, const Picture& b);

}  // namespace stb::videoprov::test
