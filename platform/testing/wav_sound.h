#pragma once
// What a 16-bit PCM WAV holds (the box's sound sink writes one): its sound in tenths of a
// second, their loudness and the tone they carry, from a byte on.
#include <cstddef>
#include <string>
#include <vector>

namespace stb::test {

// The WAV from byte `from` on in tenths of a second: the peak over all channels and the
// zero crossings of the first.
struct WavTenth {
    int peak = 0, crossings = 0;
};
std::vector<WavTenth> wavTenths(const std::string& wav, std::size_t from);

// Bytes of one second of the WAV's sound, from its header; 0 when it has none.
std::size_t wavBytesPerSecond(const std::string& wav);

// A tenth above this peak is loud (sound, not silence or noise).
constexpr int kWavLoud = 1000;

// The tone's frequency: the median over the loud tenths; 0 when nothing is loud.
double wavToneHz(const std::string& wav, std::size_t from);

// Seconds of sound: the loud tenths.
double wavLoudSeconds(const std::string& wav, std::size_t from);

}  // namespace stb::test
