// The core on its real parts on the generated air, as a viewer meets it: ShowChannel of
// each television service puts its picture on the screen (compared with FFmpeg's decode
// where the video provider placed it) and its sound in the WAV sink; zapping between
// multiplexes; a radio service plays sound alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "core_live_fixture.h"

namespace {

using namespace stb::corelive;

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
            COrmelStbVideoInterface* video = harness_->controller()->getTVjobVideoManager();
            ASSERT_NE(video, nullptr);
            ASSERT_TRUE(stb::coretest::waitUntil([&] { return video->isVideoStarted(); }));
            // The provider glides the layer to the new picture's rectangles: wait for the
            // last step, which shows the whole frame.
            COrmelVideoProvider* provider = video->getVideoProvider();
            ASSERT_TRUE(stb::coretest::waitUntil([&] {
                const ormel::video::Rect src = provider->lastSource();
                return src.width == s.width && src.height == s.height;
            }));
            const ormel::video::Rect dest = provider->lastDestination(2);
            ASSERT_GT(dest.width, 64);
            DirectFBManager_setAudioSpeed(DFBM_LAYER_VIDEO, 0.0);
            // A shot taken while the same picture stays shown (its PTS before and after)
            // is compared with FFmpeg's decode of that picture. The layer takes its last
            // rectangles with the next composition and a loaded machine may still show
            // the next picture after the pause, so shots are taken until one matches
            // (the bound only catches a hang).
            const std::string file = vt::airFile(rootDir(), m.frequencyHz);
            const std::string map = "0:i:" + std::to_string(s.streams[0].pid);
            std::map<std::int64_t, vt::Picture> decoded;
            stb::screen::PictureReader reader;
            double psnr = 0, best = 0;
            std::int64_t pts = 0;
            std::string error;
            ASSERT_TRUE(stb::coretest::waitUntil([&] {
                pts = shownPts();
                stb::screen::Picture shot;
                if (pts == 0 || reader.fetch(shot, 60000) != stb::screen::ReadResult::Ok || shownPts() != pts)
                    return false;
                auto it = decoded.find(pts);
                if (it == decoded.end())
                    it = decoded.emplace(pts, vt::ffmpegFrame(file, map, double(pts) / 90000.0, dest.width, dest.height,
                                                              &error)).first;
                if (it->second.pixels.empty()) return false;
                psnr = vt::psnr(crop(shot, dest), it->second);
                best = std::max(best, psnr);
                return psnr >= 35.0;
            })) << "best PSNR " << best << " " << error;
            std::printf("%s at %.3f s in %dx%d+%d+%d: PSNR %.1f dB\n", s.name.c_str(), double(pts) / 90000.0,
                        dest.width, dest.height, dest.x, dest.y, psnr);
            DirectFBManager_setAudioSpeed(DFBM_LAYER_VIDEO, 1.0);
        }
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

}  // namespace
