#pragma once
// ALSA on a PC: the box's mixer elements come from our control plugin ("stb",
// platform/alsa). setUpAlsa() writes the configuration $STB_ROOT/etc/asound.conf that
// makes the "default" control device ours, and points ALSA_CONFIG_PATH at Debian's
// configuration followed by it, so snd_mixer_attach(..., "default") and amixer reach the
// box's elements. The state lives in $STB_ROOT/sim/alsa/controls. On the box (no root)
// nothing is done: the real driver answers.
//
// Call it before the process's first ALSA call (before other threads start: it sets an
// environment variable). openAudioOut() calls it too.
#include <string>

namespace stb::sound {

// True when the configuration is in place (or on the box).
bool setUpAlsa();
// Writes root's etc/asound.conf alone (stb-root lays it with the box, so that ALSA tools
// reach the box's elements before any program of the box ran); false (said on stderr) when
// it cannot be written.
bool layAlsaConfiguration(const std::string& root);
// The environment entry a program of the box needs ("ALSA_CONFIG_PATH=..."), for running
// amixer and other ALSA tools on a root.
std::string alsaEnvironment(const std::string& root);

}  // namespace stb::sound
