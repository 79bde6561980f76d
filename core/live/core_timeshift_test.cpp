// Time-shift on the real parts: StartTimeShift of the live channel records it and plays
// the growing recording on the main picture; paused, the recording goes on growing while
// the picture holds (FFmpeg's decode of the picture shown); resumed, it plays on from
// where it paused; a jump back while paused; Stop ends recording and playback with 2002,
// live TV comes back, and the file set left behind reads with FFmpeg. Fast forward into the
// live end goes on with what is recorded.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core_live_fixture.h"
#include "ormelStbCodes.h"
#include "ormelStbInterfaceImpl.h"
#include "ormelStbServiceParams.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

using namespace stb::corelive;

class CoreTimeShift : public CoreLive {
protected:
    struct Position {
        int32_t toStart = -1, toEnd = -1;
    };
    Position position(int32_t id) {
        Position p;
        if (harness_->core()->getMediaPosition(id, p.toStart, p.toEnd) != 0) p = Position{};
        return p;
    }
    std::int64_t sizeOf(const std::string& boxPath) {
        struct stat st {};
        return ::stat(hostPath(boxPath).c_str(), &st) == 0 ? std::int64_t(st.st_size) : -1;
    }
    // Waits until the file has grown by more than `by` bytes from now.
    bool grows(const std::string& boxPath, std::int64_t by) {
        const std::int64_t from = sizeOf(boxPath);
        return stb::coretest::waitUntil([&] { return sizeOf(boxPath) > from + by; }, stb::coretest::kHangMs * 2);
    }
    size_t noticesOf(int code, int32_t id) {
        size_t n = 0;
        for (const COrmelStbShowChannelData& r : harness_->notices())
            if (r.getImmediate() == code && r.getJobID() == id) ++n;
        return n;
    }
};

TEST_F(CoreTimeShift, TheLiveChannelPlaysFromItsGrowingRecording) {
    if (!stb::test::haveProgram("ffprobe") || !stb::test::haveProgram("ffmpeg")) GTEST_SKIP() << "no FFmpeg";
    const air::AirMux& m = air::syntheticNetwork().muxes.front();
    const air::AirService& s = m.services.front();
    ASSERT_GT(s.width, 0);
    const int videoPid = s.streams[0].pid;
    ASSERT_EQ(show(channel(m, s), s).errorCode, 0);
    ASSERT_TRUE(picturesFlow());

    // Where the main window's picture goes: the live job's rectangle, which the
    // time-shift job takes over.
    COrmelStbVideoInterface* live = harness_->controller()->getTVjobVideoManager();
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(stb::coretest::waitUntil([&] { return live->isVideoStarted(); }));
    COrmelVideoProvider* provider = live->getVideoProvider();
    ASSERT_TRUE(stb::coretest::waitUntil([&] {
        const ormel::video::Rect src = provider->lastSource();
        return src.width == s.width && src.height == s.height;
    }));
    const ormel::video::Rect dest = provider->lastDestination(2);
    ASSERT_GT(dest.width, 64);

    const std::string base = "/media/disk/shift";
    const COrmelStbShowChannelData rec = recording("shift.ts");
    const int32_t id = harness_->post(Cmd::StartTimeShift, &rec);
    const auto started = harness_->awaitReply(id);
    ASSERT_TRUE(started.arrived);
    ASSERT_EQ(started.reply, KvQSTBCommandInterface::OK) << started.errorCode;

    // Recording and playing: the file grows and the picture moves on along it.
    ASSERT_TRUE(grows(base + ".ts", 200000)) << "the recording does not grow";
    ASSERT_TRUE(picturesFlow()) << "no picture of the recording";
    ASSERT_TRUE(stb::coretest::waitUntil([&] { return position(id).toStart >= 2; }, stb::coretest::kHangMs * 2))
        << "the playback does not move on";

    // Paused: the recording goes on, the picture holds, and what is left to see grows.
    ASSERT_EQ(command(Cmd::Pause, byID(id)).reply, KvQSTBCommandInterface::OK);
    std::int64_t held = 0;
    ASSERT_TRUE(stb::coretest::waitUntil([&] {
        held = shownPts();
        const auto since = stb::clock::boxClock().monotonic();
        if (!boxTimePassed(since, std::chrono::milliseconds(300))) return false;
        double seconds = 0;
        DirectFBManager_getMediaPosition(DFBM_LAYER_VIDEO, &seconds);
        return held != 0 && held == shownPts() && std::llround(seconds * 90000) == held;
    })) << "the picture does not hold still";
    const Position atPause = position(id);
    const auto pausedSince = stb::clock::boxClock().monotonic();
    ASSERT_TRUE(grows(base + ".ts", 500000)) << "the recording stopped with the picture";
    ASSERT_TRUE(boxTimePassed(pausedSince, std::chrono::seconds(30)));
    EXPECT_EQ(shownPts(), held) << "the picture moved while paused";
    const Position afterPause = position(id);
    // (The position is the bytes played less what the decoders hold, over the recording's
    // rate: it moves by a second as the growing recording's length goes up in whole
    // seconds, and by what of the stream the decoders' buffers do not count while they
    // fill up: up to 3 s on a loaded machine. A feed that ran on would add a third of the
    // time paused, 10 s.)
    EXPECT_NEAR(afterPause.toStart, atPause.toStart, 4) << "the position runs on while paused";
    EXPECT_GE(afterPause.toEnd, atPause.toEnd + 10) << "what is left to see does not grow while paused";

    // The screen holds FFmpeg's decode of the picture shown (taken until one shot matches;
    // the bound only catches a hang), found in the air file at the file's own time.
    {
        const std::string file = vt::airFile(rootDir(), m.frequencyHz);
        const double own = double(vt::airFilePts(file, videoPid, held)) / 90000.0;
        const vt::Picture want =
            vt::ffmpegFrame(file, "0:i:" + std::to_string(videoPid), own, dest.width, dest.height, nullptr);
        ASSERT_FALSE(want.pixels.empty()) << "FFmpeg has no picture at " << own << " s";
        stb::screen::PictureReader reader;
        double best = 0;
        EXPECT_TRUE(stb::coretest::waitUntil([&] {
            stb::screen::Picture shot;
            if (reader.fetch(shot, 60000) != stb::screen::ReadResult::Ok) return false;
            best = std::max(best, vt::psnr(crop(shot, dest), want));
            return best >= 35.0;
        })) << "best PSNR "
            << best << " at " << double(held) / 90000.0 << " s";
    }

    // Resumed: it plays on from where it paused, not from the live end.
    ASSERT_EQ(command(Cmd::Resume, byID(id)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(picturesFlow()) << "no picture after resume";
    const Position resumed = position(id);
    EXPECT_GE(resumed.toStart, atPause.toStart);
    EXPECT_GE(resumed.toEnd, afterPause.toEnd - 3) << "the playback jumped ahead";

    ASSERT_TRUE(stb::coretest::waitUntil([&] { return position(id).toStart >= resumed.toStart + 8; },
                                         stb::coretest::kHangMs * 2))
        << "the playback does not move on after resume";

    // A jump back of 8 s while paused, then on again.
    ASSERT_EQ(command(Cmd::Pause, byID(id)).reply, KvQSTBCommandInterface::OK);
    const Position beforeJump = position(id);
    ASSERT_EQ(command(Cmd::Seek, byID(id, -8)).reply, KvQSTBCommandInterface::OK);
    EXPECT_TRUE(stb::coretest::waitUntil([&] { return position(id).toStart <= beforeJump.toStart - 6; }))
        << "no jump back from " << beforeJump.toStart << " (at " << position(id).toStart << ")";
    ASSERT_EQ(command(Cmd::Resume, byID(id)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(picturesFlow()) << "no picture after the jump";

    // Stop ends recording and playback: 2002 once, live TV is back, the file no longer grows.
    harness_->clearNotices();
    const auto stopped = command(Cmd::Stop, byID(id));
    ASSERT_TRUE(stopped.arrived);
    EXPECT_EQ(stopped.reply, KvQSTBCommandInterface::OK) << stopped.errorCode;
    ASSERT_TRUE(harness_->sync());
    EXPECT_EQ(noticesOf(O_STB_JOB_STOPPED, id), 1u);
    EXPECT_EQ(command(Cmd::Stop, byID(id)).reply, KvQSTBCommandInterface::Failure) << "the job is gone";
    ASSERT_TRUE(harness_->sync());
    EXPECT_EQ(noticesOf(O_STB_JOB_STOPPED, id), 1u);
    EXPECT_TRUE(picturesFlow()) << "live TV did not come back";
    EXPECT_EQ(ICE_VideoPid(&stb::ice::videoState()), videoPid);
    const std::int64_t finalSize = sizeOf(base + ".ts");
    ASSERT_TRUE(boxTimePassed(stb::clock::boxClock().monotonic(), std::chrono::seconds(2)));
    EXPECT_EQ(sizeOf(base + ".ts"), finalSize) << "still recording after the stop";

    // The file set: FFmpeg reads the stream with the service's video, the index and the
    // length are there, and the ".pid" file names the service's video.
    const auto probe = stb::test::runProcess(
        {"ffprobe", "-v", "error", "-show_entries", "stream=id,codec_name", "-of", "csv=p=0", hostPath(base + ".ts")});
    ASSERT_EQ(probe.exitStatus, 0) << probe.err;
    char want[64];
    std::snprintf(want, sizeof want, "%s,0x%x", s.streams[0].codec.c_str(), videoPid);
    EXPECT_NE(probe.out.find(want), std::string::npos) << probe.out;
    EXPECT_FALSE(readBoxFile(base + ".ndx").empty());
    int seconds = -1;
    EXPECT_EQ(std::sscanf(readBoxFile(base + ".len").c_str(), "%d", &seconds), 1);
    EXPECT_GE(seconds, afterPause.toStart + afterPause.toEnd);
    COrmelStbServiceParams stored;
    ASSERT_EQ(stored.fromFile((base + ".pid").c_str()), 0);
    EXPECT_EQ(stored.getVideoPID(), videoPid);
}

// Fast forward (x2) into the live end of a short time-shift: the end is reported (2007,
// where the play bar pauses), and while no pause comes the picture goes on with what the
// recorder adds; it does not freeze once the decoders have played what they held.
TEST_F(CoreTimeShift, FastForwardIntoTheLiveEndGoesOnWithWhatIsRecorded) {
    const air::AirMux& m = air::syntheticNetwork().muxes.front();
    const air::AirService& s = m.services.front();
    ASSERT_EQ(show(channel(m, s), s).errorCode, 0);
    ASSERT_TRUE(picturesFlow());
    const COrmelStbShowChannelData rec = recording("edge.ts");
    const int32_t id = harness_->post(Cmd::StartTimeShift, &rec);
    const auto started = harness_->awaitReply(id);
    ASSERT_TRUE(started.arrived);
    ASSERT_EQ(started.reply, KvQSTBCommandInterface::OK) << started.errorCode;
    ASSERT_TRUE(picturesFlow()) << "no picture of the recording";
    // A few seconds behind live: the decoders hold them, the player reads at the live end.
    ASSERT_EQ(command(Cmd::Pause, byID(id)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(boxTimePassed(stb::clock::boxClock().monotonic(), std::chrono::seconds(4)));
    ASSERT_EQ(command(Cmd::Resume, byID(id)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(picturesFlow());

    harness_->clearNotices();
    ASSERT_EQ(command(Cmd::Seek, byID(id, 2)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(stb::coretest::waitUntil([&] { return noticesOf(O_STB_JOB_PLAYBACK_END_OF_FILE, id) > 0; }))
        << "the live end is not reported";
    // Longer than x2 takes to play what the decoders held: the picture keeps moving (a
    // new picture at least every 1.5 s, three groups of pictures, however loaded the
    // machine; a stopped feed freezes it until the speed changes).
    const auto from = stb::clock::boxClock().monotonic();
    std::int64_t last = shownPts();
    auto lastChange = from;
    stb::clock::Duration longestStill{0};
    ASSERT_TRUE(stb::coretest::waitUntil(
        [&] {
            const auto now = stb::clock::boxClock().monotonic();
            if (shownPts() != last) {
                last = shownPts();
                lastChange = now;
            }
            longestStill = std::max(longestStill, now - lastChange);
            return now - from >= std::chrono::seconds(6);
        },
        6000 + stb::coretest::kHangMs * 5));
    EXPECT_LT(longestStill, std::chrono::milliseconds(1500))
        << "the picture stood still for " << std::chrono::duration<double>(longestStill).count() << " s";
    EXPECT_EQ(noticesOf(O_STB_JOB_PLAYBACK_END_OF_FILE, id), 1u);
    ASSERT_EQ(command(Cmd::Stop, byID(id)).reply, KvQSTBCommandInterface::OK);
}

}  // namespace
