// The core on its real parts on the generated air, as a viewer meets it: ShowChannel of
// each television service puts its picture on the screen (compared with FFmpeg's decode
// where the video provider placed it) and its sound in the WAV sink; zapping between
// multiplexes and within one (the frontend tuned once, or not at all); a radio service
// plays sound alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "core_live_fixture.h"
#include "dvb/sim_dvb.h"

namespace {

using namespace stb::corelive;
namespace dvb = stb::sim::dvb;

TEST_F(CoreLive, EachTelevisionServiceShowsItsPictureAndPlaysItsSound) {
    for (const air::AirMux& m : air::syntheticNetwork().muxes)
        for (const air::AirService& s : m.services) {
            if (s.width == 0 || s.scrambled) continue;
            SCOPED_TRACE(s.name);
            const int ch = channel(m, s);
            ASSERT_GT(ch, 0);
            const size_t soundBefore = readBoxFile("/sim/audio/out.wav").size();
            const auto answer = show(ch, s);
            ASSERT_TRUE(answer.arrived);
            ASSERT_EQ(answer.errorCode, 0);
            ASSERT_TRUE(picturesFlow()) << "no picture";
            ASSERT_TRUE(stb::coretest::waitUntil(
                [&] { return readBoxFile("/sim/audio/out.wav").size() > soundBefore + 96000u; }))
                << "no sound";
            EXPECT_GT(wavPeak(readBoxFile("/sim/audio/out.wav"), soundBefore), 1000);

            // Where the provider put the picture, the screen holds FFmpeg's decode of the
            // frame shown (the sound held still so that the picture stays).
            const ShotMatch shot = waitForPictureOf(vt::airFile(rootDir(), m.frequencyHz), s);
            ASSERT_TRUE(shot.matched) << "best PSNR " << shot.best << " " << shot.why;
            std::printf("%s at %.3f s in %dx%d+%d+%d: PSNR %.1f dB\n", s.name.c_str(), double(shot.pts) / 90000.0,
                        shot.dest.width, shot.dest.height, shot.dest.x, shot.dest.y, shot.psnr);
        }
}

TEST_F(CoreLive, AZapWithinAMultiplexKeepsTheTunerAsItIsAndOneToAnotherTunesItOnce) {
    std::vector<const air::AirService*> first, other;
    const air::AirMux* firstMux = nullptr;
    const air::AirMux* otherMux = nullptr;
    for (const air::AirMux& m : air::syntheticNetwork().muxes) {
        std::vector<const air::AirService*> tv;
        for (const air::AirService& s : m.services)
            if (s.width > 0 && !s.scrambled) tv.push_back(&s);
        if (!firstMux && tv.size() >= 2) {
            firstMux = &m;
            first = tv;
        } else if (!otherMux && !tv.empty()) {
            otherMux = &m;
            other = tv;
        }
    }
    ASSERT_TRUE(firstMux && otherMux);
    const auto shows = [&](const air::AirMux& m, const air::AirService& s) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(show(channel(m, s), s).errorCode, 0);
        EXPECT_EQ(ICE_VideoPid(&stb::ice::videoState()), s.streams[0].pid);
        EXPECT_TRUE(picturesFlow());
    };
    shows(*firstMux, *first[0]);
    const long long tunes = dvb::counters(0).tunes;
    // Within the multiplex: the decoders change service, the frontend is not set again.
    shows(*firstMux, *first[1]);
    EXPECT_EQ(dvb::counters(0).tunes, tunes);
    // To another: one FE_SET_FRONTEND, though the change asks for the tune twice (at once,
    // and again when the job's event thread is at rest).
    shows(*otherMux, *other[0]);
    EXPECT_EQ(dvb::counters(0).tunes, tunes + 1);
    EXPECT_EQ(dvb::frontend(0).frequency, otherMux->frequencyHz);
}

TEST_F(CoreLive, ARadioServicePlaysSoundAlone) {
    const air::AirMux& m = air::syntheticNetwork().muxes.front();
    const air::AirService* radio = nullptr;
    for (const air::AirService& s : m.services)
        if (s.width == 0) radio = &s;
    ASSERT_NE(radio, nullptr);
    const air::AirService& tv = m.services.front();
    ASSERT_EQ(show(channel(m, tv), tv).errorCode, 0);
    ASSERT_TRUE(picturesFlow());
    const size_t before = readBoxFile("/sim/audio/out.wav").size();
    const auto answer = show(channel(m, *radio), *radio);
    ASSERT_TRUE(answer.arrived);
    ASSERT_EQ(answer.errorCode, 0);
    ASSERT_TRUE(
        stb::coretest::waitUntil([&] { return readBoxFile("/sim/audio/out.wav").size() > before + 96000u; }));
    EXPECT_GT(wavPeak(readBoxFile("/sim/audio/out.wav"), before), 1000);
    EXPECT_EQ(ICE_VideoPid(&stb::ice::videoState()), -1);
}

// Share of the composed picture's pixels that are lit (any colour channel above 40).
double litShare(const stb::screen::Picture& p) {
    std::size_t lit = 0;
    for (std::uint32_t px : p.pixels)
        lit += ((px >> 16) & 0xFF) > 40 || ((px >> 8) & 0xFF) > 40 || (px & 0xFF) > 40;
    return p.pixels.empty() ? 0 : double(lit) / double(p.pixels.size());
}

TEST_F(CoreLive, ARadioServiceAfterATelevisionServiceLeavesNoPictureFrozenOnTheScreen) {
    const air::AirMux& m = air::syntheticNetwork().muxes.front();
    const air::AirService* radio = nullptr;
    for (const air::AirService& s : m.services)
        if (s.width == 0) radio = &s;
    ASSERT_NE(radio, nullptr);
    const air::AirService& tv = m.services.front();
    ASSERT_EQ(show(channel(m, tv), tv).errorCode, 0);
    ASSERT_TRUE(picturesFlow());
    stb::screen::PictureReader reader;
    stb::screen::Picture shot;
    ASSERT_TRUE(stb::coretest::waitUntil([&] {
        return reader.fetch(shot, 20000) == stb::screen::ReadResult::Ok && litShare(shot) > 0.25;
    })) << "the television picture is not on the screen: lit share " << litShare(shot) << " of " << shot.width << "x" << shot.height;

    const size_t before = readBoxFile("/sim/audio/out.wav").size();
    ASSERT_EQ(show(channel(m, *radio), *radio).errorCode, 0);
    ASSERT_TRUE(
        stb::coretest::waitUntil([&] { return readBoxFile("/sim/audio/out.wav").size() > before + 96000u; }));
    // The radio service plays; the screen shows no picture (the video layer cleared).
    EXPECT_TRUE(stb::coretest::waitUntil([&] {
        return reader.fetch(shot, 20000) == stb::screen::ReadResult::Ok && litShare(shot) < 0.001;
    })) << "lit share " << litShare(shot);
}

}  // namespace
