// The audio decoder's mixer: volume element, balance, amplification and the enumerated
// routings of the digital outputs, through ALSA's simple mixer on "default".
#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstring>

#include "ice/ice_audio.h"
#include "ice/ice_audio_state.h"
#include "ice/ice_config.h"

namespace {

constexpr const char* kCard = "default";

// Null means closed; element() then finds nothing, so the setters below fail with a printed
// message instead of reaching ALSA.
snd_mixer_t* mixer = nullptr;
// The element that carries the user's volume, picked once by ICE_AudioMixerInit. It belongs to the
// mixer, so it must be cleared when the mixer is closed.
snd_mixer_elem_t* volumeElem = nullptr;

snd_mixer_elem_t* element(const char* name, unsigned index = 0) {
    if (mixer == nullptr) return nullptr;
    snd_mixer_selem_id_t* id;
    // The id lives on this function's stack and serves only for the lookup.
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_name(id, name);
    snd_mixer_selem_id_set_index(id, index);
    return snd_mixer_find_selem(mixer, id);
}

void setToMin(snd_mixer_elem_t* e) {
    long min = 0, max = 0;
    snd_mixer_selem_get_playback_volume_range(e, &min, &max);
    snd_mixer_selem_set_playback_volume_all(e, min);
}

void setToMax(snd_mixer_elem_t* e) {
    long min = 0, max = 0;
    snd_mixer_selem_get_playback_volume_range(e, &min, &max);
    snd_mixer_selem_set_playback_volume_all(e, max);
}

// One enumerated control. A caller's value is an index into items, whose text is looked up among
// the driver's own item names; setError is a printf format that takes the ALSA error code.
struct Routing {
    const char* element;
    const char* const* items;
    int itemCount;
    const char* missing;
    const char* badValue;
    const char* setError;
    int badValueResult;
};

const char* const kHdmiItems[] = {"I2S Stereo", "SPDIF", "OFF"};
const char* const kSpdifItems[] = {"PCM", "Burst", "Disabled"};
const char* const kChannelItems[] = {"Mono", "Stereo", "Left Only", "Right Only"};

const Routing kHdmiRouting{"HDMI Routing", kHdmiItems, 3, "cnxt_avman_audio_hdmi_routing: no HDMI Routing found",
                           "cnxt_avman_audio_hdmi_routing with no valid digital_audio_out_type",
                           "cnxt_avman_audio_hdmi_routing: snd_mixer_selem_set_enum_item Error: %d\n", 1};
const Routing kSpdifRouting{"SPDIF Routing", kSpdifItems, 3, "cnxt_avman_audio_set_spdif: no S/PDIF Routing found",
                            "cnxt_avman_audio_set_spdif with no valid digital_audio_out_type",
                            "cnxt_avman_audio_set_spdif: snd_mixer_selem_set_enum_item Error: %d\n", 1};
// Unlike the two digital routings, a mode outside the table is reported to the caller as 0 here,
// not as 1.
const Routing kChannelRouting{"Decoder Routing", kChannelItems, 4, "ICE_SetAudioChannelMode: no Decoder Routing found",
                              "ICE_SetAudioChannelMode with no valid audio_channel_mode",
                              "ICE_SetAudioChannelMode: snd_mixer_selem_set_enum_item Error: %d\n", 0};

// Sets the element's item named for value; 1/0 (a value outside the table: badValueResult).
int setRouting(const Routing& r, int value) {
    snd_mixer_elem_t* e = element(r.element);
    if (e == nullptr) {
        std::printf("%s\n", r.missing);
        return 0;
    }
    if (value < 0 || value >= r.itemCount) {
        std::printf("%s\n", r.badValue);
        return r.badValueResult;
    }
    // The item is found by its name, so the driver may list the names in another order than the
    // table. For SPDIF value 1, the loop looks for "Burst" and sets whatever index carries it.
    const int items = snd_mixer_selem_get_enum_items(e);
    int found = -1;
    for (int i = 0; i < items && found < 0; ++i) {
        // Twenty characters and a closing zero: the length passed is one less than the buffer, so
        // the last byte stays zero.
        char name[21] = {0};
        const int rc = snd_mixer_selem_get_enum_item_name(e, unsigned(i), sizeof name - 1, name);
        if (rc < 0) {
            std::printf("snd_mixer_selem_get_enum_item_name Error: %d\n", rc);
            return 0;
        }
        if (std::strcmp(name, r.items[value]) == 0) found = i;
    }
    // The channel routing is recognised by its address, so callers must pass the constant itself
    // and not a copy. It gives up here without touching the element.
    if (found < 0 && &r == &kChannelRouting) {
        std::printf("ICE_SetAudioChannelMode: error in number of items: %d\n", items);
        return 0;
    }
    const int rc = snd_mixer_selem_set_enum_item(e, SND_MIXER_SCHN_FRONT_LEFT, unsigned(found < 0 ? items : found));
    if (rc < 0) {
        std::printf(r.setError, rc);
        return 0;
    }
    return 1;
}

// In the element's own units, not in percent. No element or a failed read gives 0, which the
// callers take as silence.
long currentVolume() {
    long v = 0;
    if (volumeElem == nullptr || snd_mixer_selem_get_playback_volume(volumeElem, SND_MIXER_SCHN_FRONT_LEFT, &v) < 0)
        return 0;
    return v;
}

}  // namespace

extern "C" {

// Returns 0 on success, also when the mixer is already open, and a negative ALSA code on failure,
// unlike the 1/0 of the other functions here.
int ICE_AudioMixerInit(void) {
    if (mixer != nullptr) return 0;
    int rc = snd_mixer_open(&mixer, 0);
    if (rc < 0) {
        std::printf("Mixer %s open error: %s\n", kCard, snd_strerror(rc));
        mixer = nullptr;
        return rc;
    }
    // Attach, register and load must run in this order before elements can be looked up. The first
    // failure skips the later steps and leaves its code in rc for the common close below.
    if ((rc = snd_mixer_attach(mixer, kCard)) < 0)
        std::printf("Mixer attach %s error: %s\n", kCard, snd_strerror(rc));
    else if ((rc = snd_mixer_selem_register(mixer, nullptr, nullptr)) < 0)
        std::printf("Mixer register error: %s\n", snd_strerror(rc));
    else if ((rc = snd_mixer_load(mixer)) < 0)
        std::printf("Mixer %s load error: %s\n", kCard, snd_strerror(rc));
    if (rc < 0) {
        snd_mixer_close(mixer);
        mixer = nullptr;
        return rc;
    }
    snd_mixer_elem_t* scart = element("SCART");
    snd_mixer_elem_t* decoder = element("Decoder");
    if (scart != nullptr) {
        // With SCART as the volume element the decoder stays at full level, and the other way
        // round, so just one of them attenuates. The volume element starts at its minimum: the box
        // is silent until ICE_AudioVolume.
        if (ICE_Config_GetVolumeControl() != 0) {
            volumeElem = scart;
            setToMin(scart);
            if (decoder != nullptr) setToMax(decoder);
        } else {
            setToMax(scart);
            volumeElem = decoder;
            if (decoder != nullptr) setToMin(decoder);
        }
    } else {
        volumeElem = decoder;
        if (decoder != nullptr) setToMin(decoder);
    }
    if (decoder == nullptr) std::printf("No Decoder volume control\n");
    if (snd_mixer_elem_t* balance = element("Decoder Balance")) {
        long min = 0, max = 0;
        snd_mixer_selem_get_playback_volume_range(balance, &min, &max);
        // The middle of the range is the centred balance: 0 to 100 gives 50.
        snd_mixer_selem_set_playback_volume_all(balance, min + (max - min) / 2);
    } else {
        std::printf("Decoder 0 Balance not found\n");
    }
    // A missing amplifier, like a missing balance or decoder element, is only printed; the start
    // still succeeds.
    for (unsigned i = 0; i < 2; ++i) {
        if (snd_mixer_elem_t* amp = element("Output Amplification", i))
            setToMax(amp);
        else
            std::printf("Output %u Amplification not found\n", i);
    }
    return 0;
}

// Clearing both pointers lets a later ICE_AudioMixerInit open the mixer again and keeps the volume
// functions off a freed element.
void ICE_AudioMixerClose(void) {
    if (mixer != nullptr) snd_mixer_close(mixer);
    mixer = nullptr;
    volumeElem = nullptr;
}

int ICE_SetAudioHdmiRouting(void* unused, int routing) {
    (void)unused;
    const int result = setRouting(kHdmiRouting, routing);
    // setRouting answers 1 for a value outside the table too, so the range is checked again before
    // the value is kept.
    if (result && routing >= 0 && routing <= 2) stb::ice::audioState().hdmiRouting = static_cast<unsigned char>(routing);
    return result;
}

void ICE_GetAudioHdmiRouting(unsigned char* routing) {
    if (routing != nullptr) *routing = stb::ice::audioState().hdmiRouting;
}

int ICE_AudioSetSpdifRouting(int mode) { return setRouting(kSpdifRouting, mode); }

int ICE_SetAudioChannelMode(ICE_AudioHandle* handle, int mode) {
    if (handle == nullptr) {
        std::printf("ICE_SetAudioChannelMode: Invalid Handle !!!\n");
        return 0;
    }
    handle->channelMode = mode;
    return setRouting(kChannelRouting, mode);
}

// Does nothing at volume 0, so the caller's order matters. A codec other than "AC3" gets PCM
// whatever mode was asked for.
void ICE_AudioApplyDigitalOut(int mode) {
    if (currentVolume() == 0) return;
    ICE_AudioSetSpdifRouting(std::strcmp(stb::ice::audioState().codec, "AC3") == 0 ? mode : ICE_AUDIO_DIGITAL_PCM);
}

void ICE_AudioSetDigitalOut(int mode) {
    stb::ice::audioState().digitalOut = mode;
    ICE_AudioApplyDigitalOut(mode);
}

void ICE_AudioSetDigitalBurstOut(void) {
    stb::ice::audioState().digitalOut = ICE_AUDIO_DIGITAL_BURST;
    // The codec must be set first, as ICE_AudioApplyDigitalOut would otherwise choose PCM.
    stb::ice::setCodec("AC3");
    ICE_AudioApplyDigitalOut(ICE_AUDIO_DIGITAL_BURST);
}

void ICE_AudioGetDigitalOut(int* mode) {
    if (mode != nullptr) *mode = stb::ice::audioState().digitalOut;
}

int ICE_AudioVolume(ICE_AudioHandle* handle, int volume) {
    if (handle == nullptr) {
        std::printf("ICE_AudioVolume: Invalid Handle !!!\n");
        return 0;
    }
    if (volume < 0) volume = 0;
    if (volume > 100) volume = 100;
    handle->previousVolume = handle->volume;
    handle->volume = volume;
    if (volumeElem == nullptr) return 1;
    const long current = currentVolume();
    // Going silent, the routing is applied before the volume drops, and coming back, after it has
    // risen: at volume 0 ICE_AudioApplyDigitalOut would return at once.
    if (volume == 0 && current != 0) ICE_AudioApplyDigitalOut(handle->digitalOut);
    long min = 0, max = 0;
    snd_mixer_selem_get_playback_volume_range(volumeElem, &min, &max);
    if (ICE_Config_GetCountryCode() == 4 && handle->streamType == ICE_AUDIO_STREAM_MPEG) max /= 4;
    // Multiplying before dividing keeps the precision; the remainder is cut. In a range of 0 to
    // 100, volume 60 gives 60; with the maximum cut to 25, volume 50 gives 12.
    snd_mixer_selem_set_playback_volume_all(volumeElem, min + long(volume) * (max - min) / 100);
    if (volume != 0 && current == 0) ICE_AudioApplyDigitalOut(handle->digitalOut);
    return 1;
}

}  // extern "C"
