#pragma once
// What the box's mixer elements do to the decoders' sound: volume ("Decoder", "SCART",
// "Output Amplification" 0, each on its dB scale), the "Decoder Playback Switch", the
// "Decoder Balance" and the "Decoder Routing", read from the control state under the box
// root whenever it changed.
//
// Threads: one MixState is used by one thread at a time (the output holds its lock).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace stb::sound {

class MixState {
public:
    MixState();
    // Interleaved stereo 32-bit sums in, 16-bit frames out (clipped).
    void apply(const std::int32_t* in, std::int16_t* out, std::size_t frames);

private:
    void refresh();

    std::string file_;
    struct timespec mtime_ {};
    off_t size_ = -1;
    bool loaded_ = false;
    double gainL_ = 1.0, gainR_ = 1.0;
    int routing_ = 1;  // "Stereo"
};

}  // namespace stb::sound
