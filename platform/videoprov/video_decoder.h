#pragma once
// The picture side of the player: size, aspect and active format of each picture, its
// presentation on the stream clock, and drawing into the destination.
#include <cstdint>

#include "videoprov/picture_drawer.h"
#include "videoprov/stream_decoder.h"

namespace stb::videoprov {

class VideoDecoder final : public StreamDecoder {
public:
    VideoDecoder(Player& player, EsQueue& queue) : StreamDecoder(player, queue, true) {}
    ~VideoDecoder() override { stop(); }

protected:
    void onFrame(AVFrame* frame, std::int64_t pts) override;
    void onExhausted(bool end) override;
    // A service without pictures (a radio service after a television one) shows none: the
    // last picture of the one before does not stay frozen on the layer.
    void onNoInput() override;
    bool wholeUnits() const override;
    // Each play reports its start and the stream's attributes anew, as the chip does.
    void onStart() override {
        started_ = false;
        width_ = height_ = 0;
        afd_ = -2;
        aspect_ = 0;
        lastPts_ = kNoPts;
    }
    const char* threadName() const override { return "vprov-video"; }
    // Pictures still held when the input stopped (the last of a stream or a recording) then
    // come, from then on each in its time.
    clock::Duration dryAfter() const override;
    static constexpr clock::Duration kDryAfter = std::chrono::milliseconds(300);

private:
    void describe(AVFrame* frame);
    void draw(AVFrame* frame);

    PictureDrawer drawer_;
    bool started_ = false;
    int width_ = 0, height_ = 0, afd_ = -2;
    double aspect_ = 0;
    std::int64_t lastPts_ = kNoPts;
};

class AudioDecoder final : public StreamDecoder {
public:
    AudioDecoder(Player& player, EsQueue& queue);
    ~AudioDecoder() override;

protected:
    void onFrame(AVFrame* frame, std::int64_t pts) override;
    void onExhausted(bool end) override;
    bool wantUnit() override;
    void onStart() override { started_ = false; }
    const char* threadName() const override { return "vprov-audio"; }

private:
    struct Output;
    Output* out_;
    bool started_ = false;
    std::int64_t nextPts_ = kNoPts;
};

}  // namespace stb::videoprov
