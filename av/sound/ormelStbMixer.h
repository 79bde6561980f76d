#pragma once
// The decoder volume of the sound object's own device: the device layer's audio decoder
// of device 0 (ICE_AudioInit, ICE_AudioVolume), started as the wrapper starts it, with
// "Decoder" as the volume element. The box sets that element by this one rule whoever
// asks: the level mapped onto the element's range, MPEG sound limited to a quarter of it
// in country 4, the S/PDIF routing applied again around a silent level.
//
// Threads: as the device layer's audio functions ("STBmain"); the mixer stays open for
// the life of the process (ICE_AudioMixerClose ends it).
namespace ormel::sound {

// Starts the device layer's audio (its mixer on "default"); false when it cannot.
bool startDecoderAudio();
// ICE_AudioVolume with level on device 0, starting the audio first when it has not been;
// false when it cannot be started.
bool setDecoderVolume(int level);
// The "Decoder" element's channel-0 value as ALSA reads it, or -1.
long decoderVolume();

}  // namespace ormel::sound
