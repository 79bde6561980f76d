#pragma once
// Where the stand-in decoders put their sound. On the box the decoders play straight to
// the outputs; here the decoded PCM passes the box's mixer (volume, balance, routing,
// mute, kept by the ALSA control plugin under $STB_ROOT/sim/alsa/) and goes to
// $STB_ROOT/sim/audio/out.wav, or to the host ALSA device named by STB_AUDIO_DEVICE.
//
// Threads: open() and write() are called from the decoder's own thread; one AudioOut is
// used by one thread at a time. Several may be open at once (one per decoder); they are
// mixed into the one output.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace stb::sound {

class AudioOut {
public:
    virtual ~AudioOut() = default;
    // Interleaved signed 16-bit frames at the rate and channel count given to open().
    // Blocks no longer than the output needs to take them (the WAV file never blocks).
    virtual bool write(const std::int16_t* frames, std::size_t frameCount) = 0;
    // Sound that was queued but not yet played is dropped (a stop or a jump).
    virtual void flush() = 0;
};

// channels 1 or 2; returns nullptr (and says why on stderr) when no output can be made.
std::unique_ptr<AudioOut> openAudioOut(int sampleRate, int channels);

// The file the box's sound goes to on a PC ("$STB_ROOT/sim/audio/out.wav").
const char* wavBoxPath();

}  // namespace stb::sound
