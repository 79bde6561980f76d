#include "ormelStbMixer.h"

#include <alsa/asoundlib.h>

#include <cstdio>

namespace ormel::sound {

namespace {

constexpr const char* kCard = "default";
constexpr const char* kElement = "Decoder";

// An open mixer with its "Decoder" element, closed when it goes.
class Mixer {
public:
    Mixer() {
        int rc = snd_mixer_open(&mixer_, 0);
        if (rc < 0) {
            std::fprintf(stderr, "Mixer %s open error: %s\n", kCard, snd_strerror(rc));
            mixer_ = nullptr;
            return;
        }
        if ((rc = snd_mixer_attach(mixer_, kCard)) < 0 || (rc = snd_mixer_selem_register(mixer_, nullptr, nullptr)) < 0 ||
            (rc = snd_mixer_load(mixer_)) < 0) {
            std::fprintf(stderr, "Mixer %s error: %s\n", kCard, snd_strerror(rc));
            return;
        }
        snd_mixer_selem_id_t* sid = nullptr;
        snd_mixer_selem_id_alloca(&sid);
        snd_mixer_selem_id_set_name(sid, kElement);
        snd_mixer_selem_id_set_index(sid, 0);
        element_ = snd_mixer_find_selem(mixer_, sid);
        if (!element_) std::fprintf(stderr, "Mixer %s: no %s volume control\n", kCard, kElement);
    }
    ~Mixer() {
        if (mixer_) snd_mixer_close(mixer_);
    }
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;
    snd_mixer_elem_t* element() const { return element_; }

private:
    snd_mixer_t* mixer_ = nullptr;
    snd_mixer_elem_t* element_ = nullptr;
};

}  // namespace

bool decoderMixerPresent() { return Mixer().element() != nullptr; }

bool setDecoderVolume(int level) {
    Mixer mixer;
    snd_mixer_elem_t* e = mixer.element();
    if (!e) return false;
    if (level < 0) level = 0;
    if (level > 100) level = 100;
    long min = 0, max = 0;
    if (snd_mixer_selem_get_playback_volume_range(e, &min, &max) < 0) return false;
    const int rc = snd_mixer_selem_set_playback_volume_all(e, min + long(level) * (max - min) / 100);
    if (rc < 0) {
        std::fprintf(stderr, "Mixer %s: %s volume %d: %s\n", kCard, kElement, level, snd_strerror(rc));
        return false;
    }
    return true;
}

long decoderVolume() {
    Mixer mixer;
    long v = -1;
    if (!mixer.element() || snd_mixer_selem_get_playback_volume(mixer.element(), SND_MIXER_SCHN_FRONT_LEFT, &v) < 0)
        return -1;
    return v;
}

}  // namespace ormel::sound
