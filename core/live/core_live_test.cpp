// The core on its real parts on the generated air, as a viewer meets it: ShowChannel of
// each television service puts its picture on the screen (compared with FFmpeg's decode
// where the video provider placed it) and its sound in the WAV sink; zapping between
// multiplexes and within one (the frontend tuned once, or not at all); a radio service
// plays sound alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#include "core_live_fixture.h"
#include "dvb/air_file.h"
#include "dvb/sim_dvb.h"
#include "ice/pid_filter.h"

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

// The box clock moves on with real time, a millisecond a step, except while the test holds
// it at a chosen moment: the air stands still there, and so does every wait of the core.
class CoreLiveOnAHeldClock : public CoreLive {
protected:
    void SetUp() override {
        stb::clock::setClock(clock_);
        ticker_ = std::thread([this] {
            while (!quit_.load()) {
                const auto now = clock_->monotonic();
                const auto until = stb::clock::Duration(holdAt_.load());
                if (now < until) clock_->advance(std::min<stb::clock::Duration>(std::chrono::milliseconds(1), until - now));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        CoreLive::SetUp();
    }
    void TearDown() override {
        release();  // the core stops on a moving clock
        CoreLive::TearDown();
        quit_.store(true);
        ticker_.join();
        stb::clock::setClock(nullptr);
    }
    void holdAt(stb::clock::Duration t) { holdAt_.store(t.count()); }
    void release() { holdAt_.store(INT64_MAX); }
    bool heldThere() const { return clock_->monotonic().count() >= holdAt_.load(); }

    std::shared_ptr<stb::clock::ManualClock> clock_ = std::make_shared<stb::clock::ManualClock>();

private:
    std::thread ticker_;
    std::atomic<bool> quit_{false};
    std::atomic<std::int64_t> holdAt_{INT64_MAX};
};

struct IFrame {
    std::int64_t at = -1;  // ns into a pass of the first packet of its PES
    std::int64_t pts = -1;
};

// The I pictures (MPEG-2 coding type 1, H.264 IDR) of a video PID in one pass of the air.
std::vector<IFrame> iFramesOf(const std::string& file, const air::AirService& s) {
    dvb::AirFile airFile;
    std::string error;
    std::vector<IFrame> out;
    if (!airFile.open(file, 0, &error)) return out;
    const int pid = s.streams[0].pid;
    const bool h264 = s.streams[0].codec == "h264";
    IFrame pes;
    bool counted = false;
    for (std::size_t i = 0; i < airFile.packets(); ++i) {
        const std::uint8_t* p = nullptr;
        if (airFile.read(i, 1, &p) != 1) break;
        if (((p[1] & 0x1F) << 8 | p[2]) != pid || !(p[3] & 0x10)) continue;
        int offset = 4;
        if (p[3] & 0x20) offset += 1 + p[4];
        if (offset + 14 > 188) continue;
        if (p[1] & 0x40) {
            counted = false;
            pes = IFrame{};
            if (p[offset] == 0 && p[offset + 1] == 0 && p[offset + 2] == 1 && (p[offset + 7] & 0x80)) {
                const std::uint8_t* t = p + offset + 9;
                pes.pts = std::int64_t(t[0] >> 1 & 7) << 30 | std::int64_t(t[1]) << 22 |
                          std::int64_t(t[2] >> 1) << 15 | std::int64_t(t[3]) << 7 | t[4] >> 1;
                pes.at = airFile.timeOf(i);
            }
        }
        for (int b = offset; b + 5 < 188 && !counted && pes.pts >= 0; ++b) {
            if (p[b] != 0 || p[b + 1] != 0 || p[b + 2] != 1) continue;
            const bool intra = h264 ? (p[b + 3] & 0x1F) == 5 : p[b + 3] == 0x00 && ((p[b + 5] >> 3) & 7) == 1;
            if (intra) {
                out.push_back(pes);
                counted = true;
            }
        }
    }
    return out;
}

TEST_F(CoreLiveOnAHeldClock, AZapWithinAMultiplexShowsTheIPictureThatBeginsRightAfterIt) {
    // Two services of one multiplex alike in codec and size: the decoder changes nothing
    // but its PID.
    const air::AirMux* mux = nullptr;
    const air::AirService* pair[2] = {nullptr, nullptr};
    for (const air::AirMux& m : air::syntheticNetwork().muxes)
        for (const air::AirService& a : m.services)
            for (const air::AirService& b : m.services)
                if (!mux && &a != &b && a.width > 0 && !a.scrambled && !b.scrambled && a.width == b.width &&
                    a.height == b.height && a.streams[0].codec == b.streams[0].codec) {
                    mux = &m;
                    pair[0] = &a;
                    pair[1] = &b;
                }
    ASSERT_NE(mux, nullptr);
    const air::AirService& from = *pair[0];
    const air::AirService& to = *pair[1];
    const std::string file = vt::airFile(rootDir(), mux->frequencyHz);
    const std::vector<IFrame> frames = iFramesOf(file, to);
    ASSERT_GE(frames.size(), 2u) << to.name;
    dvb::AirFile airFile;
    std::string error;
    ASSERT_TRUE(airFile.open(file, 0, &error)) << error;
    const std::int64_t pass = airFile.passDuration();
    ASSERT_EQ(show(channel(*mux, from), from).errorCode, 0);
    ASSERT_TRUE(picturesFlow());
    // The clock is held 1 ms of air before one of the new service's I pictures begins,
    // and ShowChannel sent there. Some of the engine's work before a zap waits on the box
    // clock (a table read that is under way): a zap that does not reach the old video's
    // stop on the held clock is let run and tried again later.
    const double speed = dvb::speed() > 0 ? dvb::speed() : 1.0;
    bool parked = false;
    IFrame next;
    for (int attempt = 0; attempt < 4 && !parked; ++attempt) {
        // A pass of the air first: the engine has read the multiplex's tables.
        ASSERT_TRUE(boxTimePassed(clock_->monotonic(), std::chrono::seconds(air::kPassSeconds)));
        const stb::clock::Duration lockedAt = dvb::frontend(0).lockedAt;
        ASSERT_GE(lockedAt.count(), 0);
        const stb::clock::Duration now = clock_->monotonic();
        const std::int64_t position = std::int64_t(double((now - lockedAt).count()) * speed) % pass;
        std::int64_t ahead = INT64_MAX;
        for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
            const std::int64_t d = ((frames[i].at - position) % pass + pass) % pass;
            if (d >= 300000000 && d < ahead) {
                ahead = d;
                next = frames[i];
            }
        }
        ASSERT_GE(next.pts, 0);
        holdAt(now + stb::clock::Duration(std::int64_t(double(ahead - 1000000) / speed)));
        ASSERT_TRUE(stb::coretest::waitUntil([&] { return heldThere(); }));
        COrmelStbShowChannelData record;
        record.setChannel(channel(*mux, to));
        record.setTuner(0);
        record.setDestination(COrmelStbShowChannelData::DEST_MAIN);
        const int32_t id = harness_->post(Cmd::ShowChannel, &record);
        // The old video stops: its decoder drains on the box clock, which moves on then.
        parked = stb::coretest::waitUntil(
            [&] { return (DeDupedDvbPidFilter_users(0, from.streams[0].pid) & PID_FILTER_USER_AV) == 0; }, 3000);
        release();
        ASSERT_EQ(harness_->awaitReply(id).errorCode, 0);
        if (!parked) {
            std::printf("attempt %d: the zap waited on the clock before the old video stopped\n", attempt + 1);
            ASSERT_EQ(show(channel(*mux, from), from).errorCode, 0);
            ASSERT_TRUE(picturesFlow());
        }
    }
    ASSERT_TRUE(parked) << "no zap reached the old video's stop on the held clock";
    ASSERT_TRUE(stb::coretest::waitUntil(
        [&] { return ICE_VideoPid(&stb::ice::videoState()) == to.streams[0].pid && shownPts() != 0; }))
        << "no picture of " << to.name;
    // That picture's group is shown, not the next one (0.48 s later); its PTS as the file
    // has it (the air moves each pass's time stamps on).
    const std::int64_t first = vt::airFilePts(file, to.streams[0].pid, shownPts());
    EXPECT_GE(first, next.pts) << to.name;
    EXPECT_LT(first, next.pts + 240 * 90) << to.name << ": first picture " << double(first - next.pts) / 90.0
                                          << " ms after the I picture that began right after the zap";
}

// A ShowChannel posted right after another command (the GUI asks something, then the
// viewer presses the next channel) is taken at once, and a zap to another multiplex
// filters the new video before the lock, which takes the front end's settle of box time:
// on a box clock held still the tune and the filter both come. A real demultiplexer's
// filter passes the first packet after the lock, which is the air's first picture here.
TEST_F(CoreLiveOnAHeldClock, AZapRightAfterAnotherCommandTunesAndFiltersTheNewVideoBeforeTheLock) {
    const air::AirMux* muxes[2] = {nullptr, nullptr};
    const air::AirService* services[2] = {nullptr, nullptr};
    for (const air::AirMux& m : air::syntheticNetwork().muxes)
        for (const air::AirService& s : m.services)
            if (s.width > 0 && !s.scrambled && (!muxes[0] || (!muxes[1] && &m != muxes[0]))) {
                const int k = muxes[0] ? 1 : 0;
                muxes[k] = &m;
                services[k] = &s;
            }
    ASSERT_TRUE(muxes[0] && muxes[1]);
    const air::AirService& from = *services[0];
    const air::AirService& to = *services[1];
    const int videoPid = to.streams[0].pid;
    bool zapped = false;
    for (int attempt = 0; attempt < 4 && !zapped; ++attempt) {
        ASSERT_EQ(show(channel(*muxes[0], from), from).errorCode, 0);
        ASSERT_TRUE(picturesFlow());
        holdAt(clock_->monotonic());
        ASSERT_TRUE(stb::coretest::waitUntil([&] { return heldThere(); }));
        // STBmain pauses on the box clock after a wait that brought no command: a ping
        // not answered on the held clock is let through and the attempt made again.
        if (!harness_->sync(3000)) {
            std::printf("attempt %d: STBmain was in its pause when the clock stopped\n", attempt + 1);
            release();
            ASSERT_TRUE(harness_->sync());
            continue;
        }
        const long long tunes = dvb::counters(0).tunes;
        COrmelStbShowChannelData record;
        record.setChannel(channel(*muxes[1], to));
        record.setTuner(0);
        record.setDestination(COrmelStbShowChannelData::DEST_MAIN);
        const int32_t id = harness_->post(Cmd::ShowChannel, &record);
        const bool tuned = stb::coretest::waitUntil([&] { return dvb::counters(0).tunes > tunes; }, 3000);
        const bool filtered =
            tuned && stb::coretest::waitUntil([&] { return DeDupedDvbPidFilter_users(0, videoPid) != 0; }, 3000);
        const bool lockedMeanwhile = dvb::frontend(0).lockedAt.count() >= 0;
        release();
        ASSERT_EQ(harness_->awaitReply(id).errorCode, 0);
        ASSERT_TRUE(stb::coretest::waitUntil([&] { return ICE_VideoPid(&stb::ice::videoState()) == videoPid; }));
        if (!tuned) {
            // Nothing of the zap on the held clock: it waited for a pause first.
            std::printf("attempt %d: no tune on the held clock\n", attempt + 1);
            continue;
        }
        EXPECT_TRUE(filtered) << "the new video PID was not filtered before the lock";
        EXPECT_FALSE(lockedMeanwhile) << "the front end locked on a held clock";
        zapped = true;
    }
    EXPECT_TRUE(zapped) << "no zap posted right after a ping was tuned on the held clock";
}

}  // namespace
