// The core on its real parts on the generated air, as a viewer meets it: ShowChannel of
// each television service puts its picture on the screen (compared with FFmpeg's decode
// where the video provider placed it) and its sound in the WAV sink; zapping between
// multiplexes; a radio service plays sound alone.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "air/network_truth.h"
#include "coreHarness.h"
#include "ice/directfb_manager.h"
#include "ice/ice_video_state.h"
#include "ormelStb.h"
#include "ormelStbRealParts.h"
#include "ormelStbVideoInterface.h"
#include "ormelVideoProvider.h"
#include "screen/picture_file.h"
#include "sound/alsa_setup.h"
#include "sweep_databases.h"
#include "testing/box_root_test.h"
#include "videoprov/provider_harness.h"

namespace {

namespace air = stb::air;
namespace vt = stb::videoprov::test;
using stb::coretest::CoreHarness;
using Cmd = KvQSTBCommandInterface::Command;

std::int64_t shownPts() {
    const ICE_Video& v = stb::ice::videoState();
    return std::int64_t(std::uint64_t(v.clock[1].load()) << 32 | v.clock[0].load());
}

// The database's channel of a generated service, -1 when it has none.
int channelOf(const std::string& dbFile, std::uint32_t hz, int serviceId) {
    sqlite3* db = nullptr;
    int channel = -1;
    if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT channel FROM kanalid WHERE freq = ? AND pat_prnr = ?", -1, &s, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_int64(s, 1, hz);
            sqlite3_bind_int(s, 2, serviceId);
            if (sqlite3_step(s) == SQLITE_ROW) channel = sqlite3_column_int(s, 0);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return channel;
}

int wavPeak(const std::string& wav, size_t from) {
    int peak = 0;
    for (size_t i = std::max<size_t>(44, from & ~size_t(1)); i + 1 < wav.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, &wav[i], sizeof v);
        peak = std::max(peak, std::abs(int(v)));
    }
    return peak;
}

vt::Picture crop(const stb::screen::Picture& p, const ormel::video::Rect& r) {
    vt::Picture out;
    out.width = r.width;
    out.height = r.height;
    out.pixels.reserve(size_t(r.width) * size_t(r.height));
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) out.pixels.push_back(p.pixels[size_t(y) * p.width + size_t(x)]);
    return out;
}

class CoreLive : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ::unsetenv("STB_DFB_SYSTEM");
        ASSERT_EQ("", vt::generateAir(rootDir()));
        ASSERT_EQ("", stb::test::copySweptDatabases(rootDir()));
        ASSERT_TRUE(stb::sound::setUpAlsa());
        stb::coretest::layBox(true, false);
        harness_ = std::make_unique<CoreHarness>();
        installOrmelStbParts(ormelStbRealParts());
        ASSERT_EQ(harness_->start(), 0);
        // The viewer's volume: full, so that the sound is well above the noise floor.
        COrmelStbShowChannelData volume;
        volume.setImmediate(100);
        ASSERT_EQ(harness_->awaitReply(harness_->post(Cmd::VolumeUp, &volume)).errorCode, 0);
    }
    void TearDown() override {
        harness_.reset();
        BoxRootTest::TearDown();
    }
    // As the GUI asks for a channel: with the sound track it chose (the first MPEG audio).
    CoreHarness::Answer show(int channel, const air::AirService& s) {
        COrmelStbShowChannelData record;
        record.setChannel(channel);
        for (const air::AirStream& st : s.streams)
            if (st.streamType == 3 || st.streamType == 4) {
                record.setAudioPID(st.pid);
                break;
            }
        record.setTuner(0);
        record.setDestination(COrmelStbShowChannelData::DEST_MAIN);
        return harness_->awaitReply(harness_->post(Cmd::ShowChannel, &record));
    }
    int channel(const air::AirMux& m, const air::AirService& s) {
        return channelOf(hostPath("/tmp/dvb_info.db"), m.frequencyHz, s.serviceId);
    }
    // Pictures of the stream are shown again after a change: the decoder's PTS moves on.
    static bool picturesFlow() {
        const std::int64_t first = shownPts();
        return stb::coretest::waitUntil([&] { return shownPts() != 0 && shownPts() != first; });
    }
    std::unique_ptr<CoreHarness> harness_;
};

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
