#pragma once
// The decoder volume on the box's mixer: ALSA's simple mixer on "default", element
// "Decoder" (index 0), a level 0..100 mapped onto the element's range.
//
// Threads: any thread; each call opens and closes its own mixer handle, so calls block
// only on ALSA and share no state.
namespace ormel::sound {

// True when the mixer opens and has the "Decoder" element.
bool decoderMixerPresent();
// Sets every channel of "Decoder" to min + level x (max - min) / 100 (level clamped to
// 0..100). False, with a line on standard error, when the mixer or the element is missing
// or refuses.
bool setDecoderVolume(int level);
// The element's channel-0 value, or -1.
long decoderVolume();

}  // namespace ormel::sound
