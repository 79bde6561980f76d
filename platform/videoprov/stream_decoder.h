#pragma once
// One elementary stream's decoding thread: takes units from its buffer, splits a feed's PES
// payloads into frames (FFmpeg's parsers), decodes them (libavcodec, one thread) and hands
// each frame to the subclass. With STB_DECODE=0 the parsed frames are handed on undecoded.
//
// Threads: start()/stop() from the player's control calls; everything else on the stream's
// own thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "videoprov/es_queue.h"

namespace stb::videoprov {

class Player;

class StreamDecoder {
public:
    StreamDecoder(Player& player, EsQueue& queue, bool video);
    virtual ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Codec of a feed (by id) or of a file's stream (its parameters).
    void setCodec(AVCodecID id, const AVCodecParameters* par);
    void start();
    void stop();

protected:
    // A decoded frame (frame set) or, without decoding, a parsed one (frame null).
    virtual void onFrame(AVFrame* frame, std::int64_t pts) = 0;
    // The buffer stayed empty, or (end true) the stream ended and every frame was handed on.
    virtual void onExhausted(bool end) = 0;
    // Nothing came for kExhaustedAfter since this play began or the buffer was flushed (a
    // service without this stream); once.
    virtual void onNoInput() {}
    // A unit is about to be decoded; false drops it (sound while it is not wanted).
    // Called by start() before the decoding thread runs: a new play begins.
    virtual void onStart() {}
    virtual bool wantUnit() { return true; }
    // Whether each unit is a whole picture to show at once (I-frame trick play).
    virtual bool wholeUnits() const { return false; }
    virtual const char* threadName() const = 0;
    // Box time the input may stay empty before it counts as run dry (the end of a stream or
    // a recording fed through the decoder feed, a signal gone) and what it left is shown;
    // Duration::max(): not now.
    virtual clock::Duration dryAfter() const { return kExhaustedAfter; }
    // The buffer stayed empty this long: DATAEXHAUSTED, and again as long again after.
    static constexpr clock::Duration kExhaustedAfter = std::chrono::milliseconds(500);

    // True when the unit being decoded was flushed away or the thread is stopping.
    bool abandoned() const;
    // True while what the input left behind is shown (it is late by the time that told the
    // input had run dry).
    bool showingLeftovers() const { return leftovers_; }

    Player& player_;
    AVCodecContext* ctx_ = nullptr;
    AVCodecParserContext* parser_ = nullptr;
    const bool video_;
    std::uint64_t gen_ = 0;  // flush generation of the unit being decoded

private:
    void run();
    bool open();
    void close();
    void decode(const std::uint8_t* data, int size, std::int64_t pts, std::int64_t dts);
    void drain();
    // The input ran dry (the end of a stream or a recording fed through the decoder feed,
    // or a signal gone): everything still held on the way is decoded and shown.
    void showWhatIsLeft();
    void unit(EsUnit& u);

    EsQueue& queue_;
    AVCodecID codec_ = AV_CODEC_ID_NONE;
    AVCodecParameters* par_ = nullptr;
    bool opened_ = false;
    bool dry_ = false;  // what was left was shown since the input last ran dry
    bool leftovers_ = false;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<std::uint8_t> padded_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
};

}  // namespace stb::videoprov
