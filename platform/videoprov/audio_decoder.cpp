#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include "sound/audio_out.h"
#include "videoprov/player.h"
#include "videoprov/video_decoder.h"

namespace stb::videoprov {

namespace {
constexpr std::int64_t kAheadLimit = 2 * 90000;
constexpr std::int64_t kBehindLimit = 90000;    // farther behind the clock: the stream's time jumped
constexpr std::int64_t kLateLimit = 90000 / 5;  // sound later than 200 ms is dropped
constexpr std::int64_t kPtsMask = (std::int64_t(1) << 33) - 1;
}

// Where decoded sound goes: resampled to interleaved 16-bit, at most two channels.
struct AudioDecoder::Output {
    std::unique_ptr<sound::AudioOut> out;
    SwrContext* swr = nullptr;
    int rate = 0, inChannels = 0, channels = 0, inFormat = -1;
    std::vector<std::int16_t> pcm;
    // Where the stream's time jumped (a file in a loop, a cut) and the pictures have not
    // yet moved the clock (they come later: the multiplexer sends them ahead and the
    // decoder holds some), the sound keeps to the stream's own clock: its time on the
    // clock is its PTS plus this.
    std::int64_t shift = 0;
    ~Output() { swr_free(&swr); }

    bool ready(const AVFrame& f) {
        const int ch = f.ch_layout.nb_channels;
        if (out && swr && f.sample_rate == rate && ch == inChannels && f.format == inFormat) return true;
        swr_free(&swr);
        rate = f.sample_rate;
        inChannels = ch;
        inFormat = f.format;
        channels = std::min(2, std::max(1, ch));
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, channels);
        if (swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, rate, const_cast<AVChannelLayout*>(&f.ch_layout), AVSampleFormat(f.format), rate,
                                0, nullptr) < 0 ||
            swr_init(swr) < 0) {
            swr_free(&swr);
            return false;
        }
        out = sound::openAudioOut(rate, channels);
        return out != nullptr;
    }
};

AudioDecoder::AudioDecoder(Player& player, EsQueue& queue) : StreamDecoder(player, queue, false), out_(new Output) {}

AudioDecoder::~AudioDecoder() {
    stop();
    delete out_;
}

bool AudioDecoder::wantUnit() {
    if (player_.audioWanted()) return true;
    nextPts_ = kNoPts;
    return false;
}

void AudioDecoder::onFrame(AVFrame* f, std::int64_t pts) {
    if (pts == kNoPts) pts = nextPts_;
    int rate = f ? f->sample_rate : (ctx_->sample_rate > 0 ? ctx_->sample_rate : 48000);
    int samples = f ? f->nb_samples : (parser_ && parser_->duration > 0 ? parser_->duration : 1152);
    if (rate <= 0) rate = 48000;
    if (pts != kNoPts) nextPts_ = (pts + std::int64_t(samples) * 90000 / rate) & kPtsMask;
    if (pts == kNoPts) return;
    StreamClock& clock = player_.clock_;
    const std::int64_t stamped = (pts + std::int64_t(player_.audioDelay_.load()) * 9 / 100) & kPtsMask;
    std::int64_t due = stamped;
    for (;;) {
        const std::uint64_t epoch = clock.epoch();
        // A stop or seek marks the decoder before it interrupts the clock: one that came
        // before this epoch was read is seen here, and the wait below would not end.
        if (abandoned()) return;
        if (!clock.valid()) {
            // With pictures the picture starts the clock; sound waits for it.
            if (player_.videoExpected()) {
                if (clock.waitForStart(epoch) == StreamClock::Wait::Interrupted || abandoned()) {
                    if (abandoned()) return;
                    continue;
                }
            } else {
                clock.start(player_.clockStart(stamped));
                player_.post(DVPET_SYNCLOCKED, DVPEDST_AUDIO);
            }
            out_->shift = 0;
            due = stamped;
        } else if (!player_.videoExpected()) {
            const std::int64_t d = ptsDiff(stamped, clock.now());
            if (d > kAheadLimit || d < -kAheadLimit) clock.start(stamped);
            out_->shift = 0;
            due = stamped;
        } else {
            const std::int64_t now = clock.now();
            const std::int64_t d = ptsDiff(stamped, now);
            std::int64_t& shift = out_->shift;
            if (d >= -kLateLimit && d <= kAheadLimit) {
                shift = 0;  // the clock has the sound's time (again)
            } else {
                const std::int64_t shifted = d + shift;
                if (shift == 0 ? (d < -kBehindLimit || d > kAheadLimit)
                               : (shifted < -kBehindLimit || shifted > kAheadLimit))
                    shift = ptsDiff(now, player_.clockStart(stamped));
            }
            due = (stamped + shift) & kPtsMask;
        }
        // No sound at other speeds. Paused (speed 0), the sound waits with the picture, as
        // the chip's decoder holds its buffer: sound decoded and dropped there would let
        // the feed run on (and a paused file skip what it did not play).
        const double speed = clock.speed();
        if (player_.iframeMode() || (speed != 1.0 && speed != 0.0)) return;
        if (ptsDiff(due, clock.now()) > kAheadLimit) return;  // the picture's time jumped past it
        const StreamClock::Wait w = clock.waitFor(due, epoch);
        if (abandoned()) return;
        if (w == StreamClock::Wait::Due) break;
    }
    if (ptsDiff(clock.now(), due) > kLateLimit) return;
    if (f && out_->ready(*f)) {
        out_->pcm.resize(std::size_t(f->nb_samples) * out_->channels);
        std::uint8_t* dst[1] = {reinterpret_cast<std::uint8_t*>(out_->pcm.data())};
        const int n = swr_convert(out_->swr, dst, f->nb_samples, const_cast<const std::uint8_t**>(f->extended_data),
                                  f->nb_samples);
        if (n > 0) {
            const float vol = player_.volume_;
            if (vol != 1.0f)
                for (auto& s : out_->pcm) s = std::int16_t(std::clamp(std::lround(s * vol), -32768L, 32767L));
            out_->out->write(out_->pcm.data(), std::size_t(n));
        }
        std::lock_guard<std::mutex> l(player_.mutex_);
        auto& a = player_.desc_.audio;
        a.samplerate = f->sample_rate;
        a.channels = f->ch_layout.nb_channels;
        if (ctx_->bit_rate > 0) a.bitrate = int(ctx_->bit_rate);
        player_.desc_.caps = DFBStreamCapabilities(player_.desc_.caps | DVSCAPS_AUDIO);
    }
    if (!started_) {
        started_ = true;
        player_.post(DVPET_STARTED, DVPEDST_AUDIO);
    }
}

void AudioDecoder::onExhausted(bool end) {
    player_.post(DVPET_DATAEXHAUSTED, DVPEDST_AUDIO);
    if (end) player_.streamEnded(false);
}

}  // namespace stb::videoprov
