#pragma once
// Where the mixed sound goes: the WAV file under the box root, or a host ALSA device.
// Always 48 kHz, stereo, signed 16-bit.
//
// Threads: used under the output's lock, one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace stb::sound {

constexpr int kOutputRate = 48000;
constexpr int kOutputChannels = 2;

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Blocks as long as the device needs to take them (the WAV file never blocks).
    virtual bool write(const std::int16_t* frames, std::size_t frameCount) = 0;
    // Drops what was queued and not yet played.
    virtual void drop() {}
};

// A new WAV file (replacing the old one) at the host path; null with the reason on stderr.
std::unique_ptr<AudioSink> openWavSink(const std::string& hostPath);
// The host ALSA playback device by name ("default", "hw:0", "pulse"); null with the reason.
std::unique_ptr<AudioSink> openAlsaSink(const std::string& device);

}  // namespace stb::sound
