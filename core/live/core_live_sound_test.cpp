// The core's live sound on its real parts, as a viewer hears it: the sound goes on over
// the air's loops (the stream's time jumps back at each one) as the picture does.
#include <gtest/gtest.h>

#include <cstdio>

#include "core_live_fixture.h"

namespace {

using namespace stb::corelive;

// Seconds of sound in the WAV sink (48 kHz, two 16-bit channels).
double wavSeconds(size_t bytes) { return bytes <= 44 ? 0.0 : double(bytes - 44) / (48000.0 * 4.0); }

TEST_F(CoreLive, LiveSoundGoesOnOverTheLoopsOfTheAir) {
    const air::AirMux& m = air::syntheticNetwork().muxes.front();
    const air::AirService* tv = nullptr;
    for (const air::AirService& s : m.services)
        if (s.width > 0 && !s.scrambled && !tv) tv = &s;
    ASSERT_NE(tv, nullptr);
    ASSERT_EQ(show(channel(m, *tv), *tv).errorCode, 0);
    ASSERT_TRUE(picturesFlow());
    ASSERT_TRUE(stb::coretest::waitUntil([&] { return wavSeconds(readBoxFile("/sim/audio/out.wav").size()) > 0.5; }))
        << "no sound";
    // 24 s of box time cross eight of the air's 3 s loops.
    const double before = wavSeconds(readBoxFile("/sim/audio/out.wav").size());
    const auto since = stb::clock::boxClock().monotonic();
    ASSERT_TRUE(boxTimePassed(since, std::chrono::seconds(24)));
    const double heard = wavSeconds(readBoxFile("/sim/audio/out.wav").size()) - before;
    std::printf("%s: %.2f s of sound in 24 s\n", tv->name.c_str(), heard);
    EXPECT_GE(heard, 0.8 * 24);
}

}  // namespace
