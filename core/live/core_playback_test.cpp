// Playing a recording on the real parts: a recording of the live channel made through the
// core is played back by StartVideo (its pictures' PTS are the recording's), paused,
// moved while paused, resumed, played at the trick speeds and stopped. Times are compared
// on the box clock; positions are the job's whole seconds.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>

#include "core_playback_fixture.h"

namespace {

using namespace stb::corelive;
using stb::coretest::waitUntil;

constexpr int32_t kToEnd = 1 << 28;

int count(const std::vector<int>& codes, int code) { return int(std::count(codes.begin(), codes.end(), code)); }

TEST_F(CorePlayback, PauseHoldsResumeMovesOnAJumpLandsWhereTheIndexSaysStopEnds) {
    if (!stb::test::haveProgram("ffprobe")) GTEST_SKIP() << "no ffprobe";
    ASSERT_NO_FATAL_FAILURE(recordLive("play", 20));
    const int32_t playID = play();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(ofRecording(shown())) << "a picture not of the recording";
    ASSERT_TRUE(waitUntil([&] { return position(playID) >= 3; })) << position(playID);

    // Paused: the box clock moves on, the position and the picture stay.
    ASSERT_EQ(command(Cmd::Pause, byID(playID)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(settled());
    const int32_t paused = position(playID);
    const std::int64_t still = shown();
    ASSERT_TRUE(boxTimePassed(stb::clock::boxClock().monotonic(), std::chrono::seconds(4)));
    EXPECT_EQ(position(playID), paused) << "the position runs on while paused";
    EXPECT_EQ(shown(), still) << "the picture runs on while paused";

    // A jump of 5 s while paused shows the I picture that the index gives for that time,
    // and stays paused there.
    ASSERT_EQ(command(Cmd::Seek, byID(playID, 5)).reply, KvQSTBCommandInterface::OK);
    const std::int64_t landing = landingPts(paused + 5);
    ASSERT_GE(landing, 0);
    EXPECT_TRUE(waitUntil([&] { return shown() == landing; })) << "shown " << shown() << ", index " << landing;
    EXPECT_TRUE(showsPicture(landing));
    int32_t jumped = -1;
    EXPECT_TRUE(waitUntil([&] {
        jumped = position(playID);
        return jumped >= paused + 3 && jumped <= paused + 7;
    })) << "at " << jumped << " after a jump from " << paused;
    ASSERT_TRUE(boxTimePassed(stb::clock::boxClock().monotonic(), std::chrono::seconds(2)));
    EXPECT_EQ(position(playID), jumped) << "the position runs on while paused after the jump";

    // Resumed: pictures of the recording and the position move on from there.
    ASSERT_EQ(command(Cmd::Resume, byID(playID)).reply, KvQSTBCommandInterface::OK);
    EXPECT_TRUE(picturesFlow()) << "no picture after resume";
    EXPECT_TRUE(ofRecording(shown())) << "a picture not of the recording";
    const auto resumed = stb::clock::boxClock().monotonic();
    EXPECT_TRUE(waitUntil([&] { return position(playID) >= jumped + 2; })) << position(playID);
    EXPECT_TRUE(boxTimePassed(resumed, std::chrono::seconds(1)));

    // Stop ends the playback: its reply, no notice of a stopped job, and the job is gone.
    const auto stopped = command(Cmd::Stop, byID(playID));
    ASSERT_TRUE(stopped.arrived);
    EXPECT_EQ(stopped.reply, KvQSTBCommandInterface::OK) << stopped.errorCode;
    ASSERT_TRUE(harness_->sync());
    EXPECT_EQ(count(harness_->noticeCodes(), O_STB_JOB_STOPPED), 0);
    EXPECT_EQ(command(Cmd::Stop, byID(playID)).reply, KvQSTBCommandInterface::Failure) << "the job is gone";
}

class CorePlaybackTrick : public CorePlayback {
protected:
    // Each speed from where it has room (the start forward, the end backward): the
    // position moves in its direction at about its rate on the box clock, the I-frame
    // speeds show only I pictures, and normal speed after it goes on from where the
    // trick play stood.
    void speeds(const std::vector<int>& table) {
        if (!stb::test::haveProgram("ffprobe")) GTEST_SKIP() << "no ffprobe";
        ASSERT_NO_FATAL_FAILURE(recordLive("trick", 30));
        const int32_t id = play();
        ASSERT_FALSE(HasFailure());
        for (const int speed : table) {
            SCOPED_TRACE("speed " + std::to_string(speed));
            const bool forward = speed > 0;
            const bool iFrames = !forward || speed >= 8;
            ASSERT_EQ(command(Cmd::Pause, byID(id)).reply, KvQSTBCommandInterface::OK);
            ASSERT_EQ(command(Cmd::Seek, byID(id, forward ? -1 : kToEnd)).reply, KvQSTBCommandInterface::OK);
            // Paused, the jump shows the I picture the index gives for its target (the
            // start, or 3 s before the end). Its preview keeps the position it came from;
            // once it has ended the position is the bytes read less what the decoders hold:
            // the target, and up to 2 s on when their buffers have filled while paused
            // (a loaded machine may look only then).
            const std::int64_t landing = landingPts(forward ? 0 : length_ - 3);
            ASSERT_GE(landing, 0);
            int32_t at = -1;
            ASSERT_TRUE(waitUntil([&] {
                at = position(id);
                return shown() == landing && (forward ? at <= 2 : at >= length_ - 5);
            })) << "at " << at << ", shown " << shown() << ", index " << landing;
            ASSERT_EQ(command(Cmd::Resume, byID(id)).reply, KvQSTBCommandInterface::OK);
            ASSERT_TRUE(picturesFlow());

            const int32_t before = position(id);
            ASSERT_EQ(command(Cmd::Seek, byID(id, speed)).reply, KvQSTBCommandInterface::OK);
            // From the first step on, over a stretch that the recording has room for.
            int32_t from = before;
            ASSERT_TRUE(waitUntil([&] {
                from = position(id);
                return forward ? from > before : from < before;
            })) << "the position stays at " << before;
            // The first step may carry the change of what the decoders hold: measure from the next.
            const int32_t first = from;
            ASSERT_TRUE(waitUntil([&] {
                from = position(id);
                return from != first;
            })) << "the position stays at " << first;
            const auto t0 = stb::clock::boxClock().monotonic();
            const int span = std::min(std::abs(speed) * 3, forward ? length_ - from - 4 : from - 2);
            ASSERT_GE(span, 3);
            std::set<std::int64_t> seen;
            int32_t to = from;
            ASSERT_TRUE(waitUntil([&] {
                // From the first I picture on, once the trick play has moved a third of the
                // way: a slow machine may still show the last pictures of normal play
                // (an I picture and those after it) for a moment.
                const std::int64_t now = shown();
                const bool underway = std::abs(position(id) - from) >= std::max(1, span / 3);
                if (!seen.empty() || (underway && isIPicture(now))) seen.insert(now);
                to = position(id);
                return std::abs(to - from) >= span;
            })) << "from " << from << " only to " << to;
            const double seconds = std::chrono::duration<double>(stb::clock::boxClock().monotonic() - t0).count();
            const double rate = double(to - from) / std::max(seconds, 1e-3);
            std::printf("speed %d: %d s to %d s in %.2f s of box time: x%.1f\n", speed, from, to, seconds, rate);
            EXPECT_EQ(rate > 0, forward);
            // Whole-second positions and a loaded machine: about the rate, within a factor.
            EXPECT_GE(std::abs(rate), std::abs(speed) / 4.0);
            EXPECT_LE(std::abs(rate), std::abs(speed) * 2.0 + 1.0);
            if (iFrames) {
                for (const std::int64_t pts : seen)
                    EXPECT_FALSE(isOtherPicture(pts)) << "PTS " << pts << " is of a " << typeOf(pts) << " picture";
            }

            // Normal speed again: from where the trick play stood, moving forward.
            const int32_t stood = position(id);
            ASSERT_EQ(command(Cmd::Seek, byID(id, 1)).reply, KvQSTBCommandInterface::OK);
            ASSERT_TRUE(picturesFlow());
            EXPECT_TRUE(ofRecording(shown()));
            const int32_t normal = position(id);
            EXPECT_LE(std::abs(normal - stood), forward ? 3 : 2 + std::abs(speed) / 4) << stood << " -> " << normal;
            if (normal < length_ - 3) {
                EXPECT_TRUE(waitUntil([&] { return position(id) > normal; })) << "normal play stays at " << normal;
            }
        }
        EXPECT_EQ(command(Cmd::Stop, byID(id)).reply, KvQSTBCommandInterface::OK);
    }
};

TEST_F(CorePlaybackTrick, ForwardSpeedsMoveOnAtTheirRate) {
    speeds({2, 4, 8, 16, 32});
}

TEST_F(CorePlaybackTrick, BackwardSpeedsMoveBackAtTheirRate) {
    // Under qemu-user the emulated decoders run so far behind that normal speed after
    // trick play goes on seconds from where it stood (the position is the bytes read less
    // what the decoders hold): the rates are checked on the host build.
    if (stb::test::underEmulator()) GTEST_SKIP() << "decoders too slow under qemu-user for the position's bound";
    speeds({-2, -4, -8, -16, -32});
}

TEST_F(CorePlayback, TheEndOfTheFileIsToldOnceEachTimeItIsReached) {
    if (!stb::test::haveProgram("ffprobe")) GTEST_SKIP() << "no ffprobe";
    ASSERT_NO_FATAL_FAILURE(recordLive("end", 15));
    const int32_t id = play();
    ASSERT_FALSE(HasFailure());
    auto ends = [&] { return count(harness_->noticeCodes(), O_STB_JOB_PLAYBACK_END_OF_FILE); };

    // At normal speed from 3 s before the end.
    ASSERT_EQ(command(Cmd::Pause, byID(id)).reply, KvQSTBCommandInterface::OK);
    ASSERT_EQ(command(Cmd::Seek, byID(id, kToEnd)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(waitUntil([&] { return position(id) >= length_ - 5; })) << position(id);
    ASSERT_EQ(command(Cmd::Resume, byID(id)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(waitUntil([&] { return ends() >= 1; }, stb::coretest::kHangMs * 3)) << "no end of file";
    ASSERT_TRUE(boxTimePassed(stb::clock::boxClock().monotonic(), std::chrono::seconds(4)));
    ASSERT_TRUE(harness_->sync());
    EXPECT_EQ(ends(), 1);
    EXPECT_EQ(position(id), length_);

    // A pause at the end stays there: the decoders, run dry, go on saying so, and the end
    // is not told again.
    ASSERT_EQ(command(Cmd::Pause, byID(id)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(boxTimePassed(stb::clock::boxClock().monotonic(), std::chrono::seconds(2)));
    ASSERT_TRUE(harness_->sync());
    EXPECT_EQ(ends(), 1);
    EXPECT_EQ(position(id), length_);

    // Again in I-frame play from the start.
    ASSERT_EQ(command(Cmd::Seek, byID(id, -1)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(waitUntil([&] { return position(id) <= 1; })) << position(id);
    ASSERT_EQ(command(Cmd::Resume, byID(id)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(picturesFlow());
    ASSERT_EQ(command(Cmd::Seek, byID(id, 8)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(waitUntil([&] { return ends() >= 2; }, stb::coretest::kHangMs * 3)) << "no end of file";
    ASSERT_TRUE(boxTimePassed(stb::clock::boxClock().monotonic(), std::chrono::seconds(4)));
    ASSERT_TRUE(harness_->sync());
    EXPECT_EQ(ends(), 2);

    // The job runs on until it is stopped; no notice of a stopped job.
    EXPECT_EQ(command(Cmd::Stop, byID(id)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(harness_->sync());
    EXPECT_EQ(count(harness_->noticeCodes(), O_STB_JOB_STOPPED), 0);
}

}  // namespace
