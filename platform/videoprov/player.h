#pragma once
// The chip's video decoder behind one video provider: elementary-stream buffers fed by the
// decoder feed (adapter 1) or by a file reader, FFmpeg decoding on threads of its own,
// presentation paced by the stream's time stamps on the box clock at the playing speed,
// and the chip's events in the order the chip raises them.
//
// Events of video: STARTED (first picture decoded), STREAMCHANGE (size, aspect or active
// format changed; also for the first picture), SYNCLOCKED (presentation took the stream's
// clock), FRAMEDECODED, FRAMEDISPLAYED (data[0..1]: PTS), FRAMEDROPPED (a picture came too
// late or did not fit the buffer), DATAEXHAUSTED (the buffer ran empty; again every 500 ms
// of box time while it stays empty), FATALERROR (no decoder for the stream). Audio: STARTED
// (first sound out), DATAEXHAUSTED, FATALERROR. A file's end gives DATAEXHAUSTED of each
// stream, then FINISHED and STOPPED; Stop() gives STOPPED.
//
// Threads: the control functions are called from the provider's users (any thread, one at a
// time per provider is enough); the feed functions from adapter 1's feeding threads; host
// callbacks come from the decoding threads ("vprov-video", "vprov-audio") and the file
// reader ("vprov-read"). STB_DECODE=0 keeps the events and the timing but decodes nothing
// (sizes come from the stream's headers) and draws nothing.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <directfb.h>

#include "dfb/chip_directfb.h"
#include "videoprov/es_queue.h"
#include "videoprov/stream_clock.h"

struct AVCodecParameters;
struct AVFrame;

namespace stb::videoprov {

// The destination a picture is drawn into, locked for one picture.
struct Target {
    void* pixels = nullptr;
    int pitch = 0;
    int width = 0;
    int height = 0;
    DFBSurfacePixelFormat format = DSPF_UNKNOWN;
};

class Host {
public:
    virtual ~Host() = default;
    // One event of the provider (type DVPET_* or the chip's, data type DVPEDST_*).
    virtual void post(unsigned type, DFBVideoProviderEventDataSubType dataType, const int data[4]) = 0;
    // The pictures to come are width x height: a destination that takes them as they are (a
    // video layer's own surface) is made ready for them. Before lockTarget.
    virtual void fitTarget(int width, int height) = 0;
    virtual bool lockTarget(Target& t) = 0;
    // Unlocks, shows the picture and calls PlayTo's frame callback.
    virtual void unlockTarget() = 0;
    // Shows no picture (the destination cleared to transparent black).
    virtual void clearTarget() = 0;
};

class PictureDrawer;
class VideoDecoder;
class AudioDecoder;
class FileReader;

// Buffer sizes of the chip's elementary-stream inputs.
constexpr std::size_t kVideoBufferSize = 2 * 1024 * 1024;
constexpr std::size_t kAudioBufferSize = 256 * 1024;
// A time stamp farther ahead of the stream clock than this (90 kHz): the stream's time
// jumped (a loop, a cut); the decoders then start the clock again.
constexpr std::int64_t kClockAheadLimit = 2 * 90000;

class Player {
public:
    // feed: the decoder feed; otherwise file names a media file (opened here).
    Player(bool feed, const std::string& file, Host& host);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // False when the file cannot be read as media (say why on stderr).
    bool opened() const { return opened_; }
    bool isFeed() const { return feed_; }

    DFBResult play();
    DFBResult stop();
    DFBVideoProviderStatus status() const;
    DFBResult setSpeed(double speed);
    double speed() const;
    DFBResult seekTo(double seconds);
    DFBResult position(double* seconds) const;
    DFBResult length(double* seconds) const;
    void setLooping(bool on);
    void setVolume(float level);
    float volume() const;
    void setAudioDelay(long microseconds);
    long audioDelay() const { return audioDelay_.load(); }
    DFBResult flush(DFBVideoProviderFlushFlags flags);

    DFBVideoProviderAttributes attributes() const;
    void setAttributes(const DFBVideoProviderAttributes& a);
    DFBResult setStreamAttributes(const DFBChipStreamAttributes& a);
    DFBStreamDescription streamDescription() const;
    DFBBufferOccupancy occupancy() const;
    void surfaceSize(int* width, int* height) const;

    // The decoder feed (decoder_sink.h).
    std::size_t accept(std::size_t len);
    void packets(int pesType, const std::uint8_t* data, std::size_t count);
    void routeStarted(int pesType);
    void routeStopped(int pesType);

private:
    // The audio decoder and the description's sound for the file's track (mutex_ held, or
    // the constructor).
    void describeAudio(const AVCodecParameters* a);
    friend class StreamDecoder;
    friend class VideoDecoder;
    friend class AudioDecoder;
    friend class FileReader;

    void post(unsigned type, DFBVideoProviderEventDataSubType dataType, std::int64_t pts = kNoPts);
    bool iframeMode() const;
    // Where the stream clock starts for a first picture or sound at pts: with front-end sync
    // (live input) the stream's own clock, its last PCR carried on, so pictures keep the
    // multiplexer's decoding delay; otherwise pts itself, shown at once.
    std::int64_t clockStart(std::int64_t pts) const;
    // Live input: the feed with front-end sync.
    bool liveInput() const;
    bool audioWanted() const;
    bool videoExpected() const;
    void streamEnded(bool video);
    // The feed's PES packet of the stream gathered so far goes into its buffer: its input
    // ran dry. On the stream's decoding thread.
    void flushGathered(bool video);
    void stopThreads();

    Host& host_;
    const bool feed_;
    const std::string file_;
    bool opened_ = false;
    const bool decode_;

    // Play, stop and the decoders' restarts come from any thread (the box's job threads
    // and its control thread at once): one at a time, so no decoder thread is started while
    // another caller joins it.
    std::mutex runMutex_;
    mutable std::mutex mutex_;  // attributes, description, state
    DFBVideoProviderAttributes attrs_{};
    int audioTrack_ = -1;  // a file's audio track set by the attributes; -1 FFmpeg's best
    DFBChipStreamAttributes streamAttrs_{};
    DFBStreamDescription desc_{};
    DFBVideoProviderStatus status_ = DVSTATE_STOP;
    bool looping_ = false;
    bool videoEnded_ = false, audioEnded_ = false;
    bool videoRoute_ = false, audioRoute_ = false;

    EsQueue video_{kVideoBufferSize};
    EsQueue audio_{kAudioBufferSize};
    StreamClock clock_;
    std::atomic<bool> playing_{false};
    std::atomic<bool> videoOn_{false}, audioOn_{false};  // the feed's streams being decoded
    std::atomic<bool> quit_{false};
    std::atomic<std::uint64_t> flushGen_{0};
    std::atomic<std::int64_t> lastPts_{kNoPts};
    std::atomic<std::int64_t> pcr_{kNoPts};       // last PCR of the feed (90 kHz)
    std::atomic<std::int64_t> pcrAtNs_{0};        // box time it came
    std::atomic<std::int64_t> startPts_{kNoPts};
    std::atomic<long> audioDelay_{0};
    std::atomic<float> volume_{1.0f};

    std::mutex feedMutex_;  // the feed's PES assembly
    std::unique_ptr<class PesAssembler> videoPes_, audioPes_;

    std::unique_ptr<FileReader> reader_;
    std::unique_ptr<VideoDecoder> videoDec_;
    std::unique_ptr<AudioDecoder> audioDec_;
};

}  // namespace stb::videoprov
