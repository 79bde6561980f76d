// A host ALSA playback device (STB_AUDIO_DEVICE), for a person listening to the box.
#include <alsa/asoundlib.h>

#include <cstdio>

#include "sound/audio_sink.h"

namespace stb::sound {

namespace {

class AlsaSink final : public AudioSink {
public:
    explicit AlsaSink(snd_pcm_t* pcm) : pcm_(pcm) {}
    ~AlsaSink() override {
        // Waits until the queued frames have played; closing at once would cut off the end of the
        // sound.
        snd_pcm_drain(pcm_);
        snd_pcm_close(pcm_);
    }
    bool write(const std::int16_t* frames, std::size_t count) override {
        while (count > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, frames, count);
            // A successful recovery returns 0, so nothing is counted as taken and the same frames
            // are offered again. Other errors stay negative and end the write.
            if (n < 0) n = snd_pcm_recover(pcm_, int(n), 1);  // an underrun starts it again
            if (n < 0) return false;
            // The device may take part of a block: n counts frames, so 100 taken moves the pointer
            // 200 samples.
            frames += std::size_t(n) * kOutputChannels;
            count -= std::size_t(n);
        }
        return true;
    }
    void drop() override {
        snd_pcm_drop(pcm_);
        // A dropped PCM accepts no frames until it is prepared again.
        snd_pcm_prepare(pcm_);
    }

private:
    snd_pcm_t* pcm_;
};

}  // namespace

std::unique_ptr<AudioSink> openAlsaSink(const std::string& device) {
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (err >= 0)
        err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, kOutputChannels,
                                 kOutputRate, 1, 200000);
    if (err < 0) {
        std::fprintf(stderr, "audio out: ALSA device %s: %s\n", device.c_str(), snd_strerror(err));
        // Null if the open itself failed; set if only the parameters were refused.
        if (pcm) snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<AlsaSink>(pcm);
}

}  // namespace stb::sound
