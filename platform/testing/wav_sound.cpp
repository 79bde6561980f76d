/*
 * Measures the sound in a WAV held in memory by cutting it into tenths of a second, each with its
 * peak and its zero crossings; tone and loud time are both worked out from these. The samples are
 * taken as 16-bit after a 44-byte header, and a header that fails the checks gives no tenths,
 * hence zero results.
 */
#include "testing/wav_sound.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace stb::test {

namespace {

std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | std::uint8_t(s[at + std::size_t(i)]);
    return v;
}

}  // namespace

std::size_t wavBytesPerSecond(const std::string& wav) {
    if (wav.size() < 44) return 0;
    const int channels = int(le(wav, 22, 2));
    const int rate = int(le(wav, 24, 4));
    if (channels < 1 || rate < 8000) return 0;
    return std::size_t(channels) * 2 * std::size_t(rate);
}

std::vector<WavTenth> wavTenths(const std::string& wav, std::size_t from) {
    std::vector<WavTenth> out;
    if (wavBytesPerSecond(wav) == 0) return out;
    const int channels = int(le(wav, 22, 2));
    const std::size_t frame = std::size_t(channels) * 2;
    const std::size_t window = std::size_t(le(wav, 24, 4)) / 10;
    std::size_t at = std::max<std::size_t>(44, from);
    // Moves up to the next whole frame: in stereo, 47 is 3 bytes into a 4-byte frame and becomes
    // 48.
    at += (frame - (at - 44) % frame) % frame;
    auto sample = [&](std::size_t i) {
        std::int16_t v;
        std::memcpy(&v, &wav[i], sizeof v);
        return int(v);
    };
    // A last part shorter than a tenth is left out.
    for (; at + window * frame <= wav.size(); at += window * frame) {
        WavTenth t;
        for (std::size_t k = 0; k < window; ++k) {
            for (int c = 0; c < channels; ++c)
                t.peak = std::max(t.peak, std::abs(sample(at + k * frame + 2 * std::size_t(c))));
            // Crossings are counted on the first channel alone, while the peak covers all
            // channels.
            if (k > 0 && (sample(at + k * frame) >= 0) != (sample(at + (k - 1) * frame) >= 0)) ++t.crossings;
        }
        out.push_back(t);
    }
    return out;
}

double wavToneHz(const std::string& wav, std::size_t from) {
    std::vector<double> found;
    // A cycle crosses zero twice, so 88 crossings in a tenth make 44 cycles, or 440 Hz.
    for (const WavTenth& t : wavTenths(wav, from))
        if (t.peak > kWavLoud) found.push_back(t.crossings / 2.0 * 10.0);
    if (found.empty()) return 0;
    std::sort(found.begin(), found.end());
    // The median keeps a few odd tenths, such as one where the tone starts, from shifting the
    // result.
    return found[found.size() / 2];
}

double wavLoudSeconds(const std::string& wav, std::size_t from) {
    const std::vector<WavTenth> all = wavTenths(wav, from);
    return double(std::count_if(all.begin(), all.end(), [](const WavTenth& t) { return t.peak > kWavLoud; })) / 10.0;
}

}  // namespace stb::test
