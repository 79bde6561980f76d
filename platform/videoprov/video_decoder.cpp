#include "videoprov/video_decoder.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
}

#include "videoprov/player.h"

namespace stb::videoprov {

namespace {
constexpr std::int64_t kAheadLimit = 2 * 90000;  // farther ahead: the stream's time jumped
constexpr std::int64_t kBehindLimit = 1 * 90000; // farther behind: so did it (or we fell behind)

// Display aspect snapped to the ratios a stream signals.
double snapAspect(double a) {
    for (double r : {4.0 / 3.0, 16.0 / 9.0, 2.21, 14.0 / 9.0})
        if (std::fabs(a - r) < 0.01 * r) return r;
    return a;
}
}  // namespace

bool VideoDecoder::wholeUnits() const { return player_.iframeMode(); }

void VideoDecoder::describe(AVFrame* f) {
    int w, h;
    AVRational sar;
    int afd = 255;
    if (f) {
        w = f->width;
        h = f->height;
        sar = f->sample_aspect_ratio;
        if (const AVFrameSideData* sd = av_frame_get_side_data(f, AV_FRAME_DATA_AFD); sd && sd->size >= 1)
            afd = sd->data[0];
    } else {
        w = parser_ && parser_->width > 0 ? parser_->width : ctx_->width;
        h = parser_ && parser_->height > 0 ? parser_->height : ctx_->height;
        sar = ctx_->sample_aspect_ratio;
    }
    if (w <= 0 || h <= 0) return;
    double aspect = double(w) / h;
    if (sar.num > 0 && sar.den > 0) aspect *= av_q2d(sar);
    aspect = snapAspect(aspect);
    if (!started_) {
        started_ = true;
        player_.post(DVPET_STARTED, DVPEDST_VIDEO);
    }
    if (w != width_ || h != height_ || aspect != aspect_ || afd != afd_) {
        // The destination takes the new size before anyone hears of it: the layer's
        // rectangles are then set in the picture's terms.
        if (f && (w != width_ || h != height_)) player_.host_.fitTarget(w, h);
        width_ = w;
        height_ = h;
        aspect_ = aspect;
        afd_ = afd;
        {
            std::lock_guard<std::mutex> l(player_.mutex_);
            auto& v = player_.desc_.video;
            v.width = w;
            v.height = h;
            v.aspect = aspect;
            v.afd = afd;
            if (ctx_->framerate.num > 0 && ctx_->framerate.den > 0) v.framerate = av_q2d(ctx_->framerate);
            if (ctx_->bit_rate > 0) v.bitrate = int(ctx_->bit_rate);
            player_.desc_.caps = DFBStreamCapabilities(player_.desc_.caps | DVSCAPS_VIDEO);
        }
        player_.post(DVPET_STREAMCHANGE, DVPEDST_VIDEO);
    }
    player_.post(DVPET_FRAMEDECODED, DVPEDST_VIDEO);
}

void VideoDecoder::onFrame(AVFrame* f, std::int64_t pts) {
    std::int64_t ticks = 3600;
    if (ctx_->framerate.num > 0 && ctx_->framerate.den > 0)
        ticks = std::max<std::int64_t>(1, std::llround(90000.0 * ctx_->framerate.den / ctx_->framerate.num));
    if (pts == kNoPts && lastPts_ != kNoPts) pts = (lastPts_ + ticks) & ((std::int64_t(1) << 33) - 1);
    describe(f);
    StreamClock& clock = player_.clock_;
    if (!player_.iframeMode() && pts != kNoPts) {
        for (;;) {
            const std::uint64_t epoch = clock.epoch();
            // A stop or seek marks the decoder before it interrupts the clock: one that came
            // before this epoch was read is seen here, and the wait below would not end.
            if (abandoned()) return;
            if (!clock.valid()) {
                clock.start(player_.clockStart(pts));
                player_.post(DVPET_SYNCLOCKED, DVPEDST_VIDEO);
            } else {
                const std::int64_t d = ptsDiff(pts, clock.now());
                if (d > kAheadLimit || d < -kBehindLimit) {
                    clock.start(player_.clockStart(pts));
                    player_.post(DVPET_SYNCLOCKED, DVPEDST_VIDEO);
                }
            }
            const StreamClock::Wait w = clock.waitFor(pts, epoch);
            if (abandoned()) return;
            if (w == StreamClock::Wait::Due || player_.iframeMode()) break;
        }
        const double speed = std::max(1.0, clock.speed());
        const std::int64_t late = ptsDiff(clock.now(), pts);
        if (late > std::int64_t(3 * ticks * speed) && showingLeftovers()) {
            // The last pictures of a stream that ran dry are shown from now on, each in
            // its time after the one before, not dropped as late.
            clock.start(pts);
            player_.post(DVPET_SYNCLOCKED, DVPEDST_VIDEO);
        } else if (!player_.iframeMode() && late > std::int64_t(3 * ticks * speed)) {
            lastPts_ = pts;
            player_.post(DVPET_FRAMEDROPPED, DVPEDST_VIDEO, pts);
            return;
        }
    }
    // Shown from the moment it is drawn: GetPos in PlayTo's frame callback gives this picture.
    if (pts != kNoPts) player_.lastPts_ = pts;
    draw(f);
    lastPts_ = pts;
    player_.post(DVPET_FRAMEDISPLAYED, DVPEDST_VIDEO, pts);
}

clock::Duration VideoDecoder::dryAfter() const {
    // Paused, the input may stop for as long as it likes; trick pictures come whole.
    if (player_.clock_.speed() <= 0 || player_.iframeMode()) return clock::Duration::max();
    // Live input comes at the multiplexer's pace: only a signal gone stops it. A player
    // writing a recording that still grows (time-shift) pauses between its reads.
    return player_.liveInput() ? kExhaustedAfter : kDryAfter;
}

void VideoDecoder::draw(AVFrame* f) {
    if (!f) return;
    player_.host_.fitTarget(f->width, f->height);
    Target t;
    if (!player_.host_.lockTarget(t)) return;
    drawer_.draw(*f, t);
    player_.host_.unlockTarget();
}

void VideoDecoder::onNoInput() {
    if (player_.decode_) player_.host_.clearTarget();
}

void VideoDecoder::onExhausted(bool end) {
    player_.post(DVPET_DATAEXHAUSTED, DVPEDST_VIDEO);
    if (end) player_.streamEnded(true);
}

}  // namespace stb::videoprov
