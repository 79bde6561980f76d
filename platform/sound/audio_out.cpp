// The decoders' outputs: each open AudioOut is a stream converted to the output's
// format; the streams are summed, passed through the box's mixer (mix_state.h) and
// written to the one sink.
#include "sound/audio_out.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "boxroot/boxroot.h"
#include "sound/alsa_setup.h"
#include "sound/audio_sink.h"
#include "sound/mix_state.h"

namespace stb::sound {

namespace {

// A stream ahead of the others by this much is mixed with silence for them, so one
// stalled decoder does not hold the others' sound back.
constexpr std::size_t kMaxLagFrames = kOutputRate / 4;

class Stream;

// The one output of the process.
class Output {
public:
    static Output& get() {
        static Output* out = new Output;  // lives to the process's end; streams may close late
        return *out;
    }

    bool add(Stream* s) {
        std::lock_guard<std::mutex> g(mutex_);
        if (streams_.empty()) {
            sink_ = openSink();
            if (!sink_) return false;
            mix_ = std::make_unique<MixState>();
        }
        streams_.push_back(s);
        return true;
    }
    void remove(Stream* s);
    bool push(Stream* s, const std::int16_t* stereo, std::size_t frames);
    void drop(Stream* s);

private:
    static std::unique_ptr<AudioSink> openSink() {
        const char* device = std::getenv("STB_AUDIO_DEVICE");
        if (device && *device) return openAlsaSink(device);
        const std::string dir = boxroot::path("/sim/audio");
        ::mkdir(boxroot::path("/sim").c_str(), 0755);
        ::mkdir(dir.c_str(), 0755);
        return openWavSink(boxroot::path(wavBoxPath()));
    }
    // Mixes what every stream has (or, with force or a lagging stream, what the fullest has).
    bool pump(bool force);

    std::mutex mutex_;
    std::vector<Stream*> streams_;
    std::unique_ptr<AudioSink> sink_;
    std::unique_ptr<MixState> mix_;
};

class Stream final : public AudioOut {
public:
    Stream(int rate, int channels) : rate_(rate), channels_(channels) {}
    ~Stream() override {
        if (added_ && swr_) {
            // What the converter still holds belongs to the end of the sound.
            std::vector<std::int16_t> tail(4096 * std::size_t(channels_));
            auto* out = reinterpret_cast<std::uint8_t*>(tail.data());
            const int n = swr_convert(swr_, &out, 4096, nullptr, 0);
            if (n > 0) {
                swr_free(&swr_);
                write(tail.data(), std::size_t(n));
            }
        }
        if (added_) Output::get().remove(this);
        if (swr_) swr_free(&swr_);
    }
    bool start() {
        if (rate_ != kOutputRate) {
            AVChannelLayout in{}, out{};
            av_channel_layout_default(&in, channels_);
            av_channel_layout_default(&out, channels_);  // mono stays mono: it is put on both sides below
            if (swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, kOutputRate, &in, AV_SAMPLE_FMT_S16, rate_, 0,
                                    nullptr) < 0 ||
                swr_init(swr_) < 0) {
                std::fprintf(stderr, "audio out: cannot convert %d Hz to %d Hz\n", rate_, kOutputRate);
                return false;
            }
        }
        added_ = Output::get().add(this);
        return added_;
    }
    bool write(const std::int16_t* frames, std::size_t count) override {
        if (count == 0) return true;
        std::vector<std::int16_t> converted;
        if (swr_) {
            converted.resize(std::size_t(swr_get_out_samples(swr_, int(count))) * std::size_t(channels_));
            auto* out = reinterpret_cast<std::uint8_t*>(converted.data());
            const auto* in = reinterpret_cast<const std::uint8_t*>(frames);
            const int n = swr_convert(swr_, &out, int(converted.size() / std::size_t(channels_)), &in, int(count));
            if (n < 0) return false;
            converted.resize(std::size_t(n) * std::size_t(channels_));
            frames = converted.data();
            count = std::size_t(n);
        }
        std::vector<std::int16_t> stereo;
        if (channels_ == 1) {
            stereo.resize(count * 2);
            for (std::size_t i = 0; i < count; ++i) stereo[2 * i] = stereo[2 * i + 1] = frames[i];
        } else {
            stereo.assign(frames, frames + count * 2);
        }
        return Output::get().push(this, stereo.data(), stereo.size() / 2);
    }
    void flush() override { Output::get().drop(this); }

    std::deque<std::int16_t> queued;  // stereo samples not yet mixed (under the output's lock)

private:
    int rate_;
    int channels_;
    SwrContext* swr_ = nullptr;
    bool added_ = false;
};

void Output::remove(Stream* s) {
    std::lock_guard<std::mutex> g(mutex_);
    // What the closing stream still holds is played out first.
    while (!s->queued.empty()) {
        if (!pump(true)) break;
    }
    streams_.erase(std::remove(streams_.begin(), streams_.end(), s), streams_.end());
    if (streams_.empty()) {
        sink_.reset();
        mix_.reset();
    }
}

bool Output::push(Stream* s, const std::int16_t* stereo, std::size_t frames) {
    std::lock_guard<std::mutex> g(mutex_);
    s->queued.insert(s->queued.end(), stereo, stereo + frames * 2);
    return pump(false);
}

void Output::drop(Stream* s) {
    std::lock_guard<std::mutex> g(mutex_);
    s->queued.clear();
    if (sink_ && streams_.size() == 1) sink_->drop();
}

bool Output::pump(bool force) {
    if (!sink_) return false;
    std::size_t least = SIZE_MAX, most = 0;
    for (Stream* s : streams_) {
        least = std::min(least, s->queued.size() / 2);
        most = std::max(most, s->queued.size() / 2);
    }
    const std::size_t frames = force || most > kMaxLagFrames ? most : least;
    if (frames == 0) return true;
    std::vector<std::int32_t> sum(frames * 2, 0);
    for (Stream* s : streams_) {
        const std::size_t take = std::min(s->queued.size(), frames * 2);
        for (std::size_t i = 0; i < take; ++i) sum[i] += s->queued[i];
        s->queued.erase(s->queued.begin(), s->queued.begin() + std::ptrdiff_t(take));
    }
    std::vector<std::int16_t> out(frames * 2);
    mix_->apply(sum.data(), out.data(), frames);
    return sink_->write(out.data(), frames);
}

}  // namespace

const char* wavBoxPath() { return "/sim/audio/out.wav"; }

std::unique_ptr<AudioOut> openAudioOut(int sampleRate, int channels) {
    if (sampleRate < 8000 || sampleRate > 192000 || (channels != 1 && channels != 2)) {
        std::fprintf(stderr, "audio out: unsupported format %d Hz, %d channels\n", sampleRate, channels);
        return nullptr;
    }
    setUpAlsa();
    auto s = std::make_unique<Stream>(sampleRate, channels);
    if (!s->start()) return nullptr;
    return s;
}

}  // namespace stb::sound
