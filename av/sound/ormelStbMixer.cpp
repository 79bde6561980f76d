#include "ormelStbMixer.h"

#include <alsa/asoundlib.h>

#include "ice/ice_audio.h"
#include "ice/ice_audio_state.h"
#include "ice/ice_config.h"

namespace ormel::sound {

bool startDecoderAudio() {
    // The wrapper's choice: the volume on "Decoder", "SCART" at its top.
    ICE_Config_SetVolumeControl(0);
    const ICE_AudioParams device0{0};
    return ICE_AudioInit(&device0) == 1;
}

bool setDecoderVolume(int level) {
    // A mixer already open stays as it is (ICE_AudioMixerInit returns at once).
    ICE_Config_SetVolumeControl(0);
    if (ICE_AudioMixerInit() < 0) return false;
    return ICE_AudioVolume(&stb::ice::audioState(), level) == 1;
}

long decoderVolume() {
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return -1;
    long v = -1;
    if (snd_mixer_attach(mixer, "default") >= 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) >= 0 &&
        snd_mixer_load(mixer) >= 0) {
        snd_mixer_selem_id_t* sid = nullptr;
        snd_mixer_selem_id_alloca(&sid);
        snd_mixer_selem_id_set_name(sid, "Decoder");
        snd_mixer_elem_t* e = snd_mixer_find_selem(mixer, sid);
        if (!e || snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &v) < 0) v = -1;
    }
    snd_mixer_close(mixer);
    return v;
}

}  // namespace ormel::sound
