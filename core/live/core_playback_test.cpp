// Playing a recording on the real parts: a recording of the live channel made through the
// core is played back by StartVideo (its pictures' PTS are the recording's), paused,
// moved while paused, resumed and stopped.
#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "core_live_fixture.h"
#include "ormelStbCodes.h"
#include "ormelStbInterfaceImpl.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

using namespace stb::corelive;

// The PTS (90 kHz) of the video packets of a transport-stream file as FFmpeg reads them.
std::set<std::int64_t> videoPts(const std::string& file) {
    const auto probe = stb::test::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "packet=pts", "-of", "csv=p=0", file});
    std::set<std::int64_t> out;
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line != "N/A") out.insert(std::atoll(line.c_str()) & ((std::int64_t(1) << 33) - 1));
    return out;
}

class CorePlayback : public CoreLive {
protected:
    int32_t position(int32_t id) {
        int32_t toStart = -1, toEnd = -1;
        return harness_->core()->getMediaPosition(id, toStart, toEnd) == 0 ? toStart : -1;
    }
};

TEST_F(CorePlayback, ARecordingPlaysPausesSeeksAndStops) {
    if (!stb::test::haveProgram("ffprobe")) GTEST_SKIP() << "no ffprobe";
    const air::AirMux& m = air::syntheticNetwork().muxes.front();
    const air::AirService& s = m.services.front();
    ASSERT_GT(s.width, 0);

    // Twenty seconds of box time of the live channel.
    COrmelStbShowChannelData live;
    live.setChannel(channel(m, s));
    live.setTuner(0);
    for (const air::AirStream& st : s.streams)
        if (st.codec == "mp2") {
            live.setAudioPID(st.pid);
            break;
        }
    live.setDestination(COrmelStbShowChannelData::DEST_MAIN);
    const int32_t liveID = harness_->post(Cmd::ShowChannel, &live);
    ASSERT_EQ(harness_->awaitReply(liveID).errorCode, 0);
    ASSERT_TRUE(picturesFlow());
    const COrmelStbShowChannelData rec = recording("play.ts");
    const auto started = stb::clock::boxClock().monotonic();
    const int32_t recordID = harness_->post(Cmd::StartRecord, &rec);
    ASSERT_EQ(harness_->awaitReply(recordID).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(boxTimePassed(started, std::chrono::seconds(20)));
    ASSERT_EQ(command(Cmd::Stop, byID(recordID)).reply, KvQSTBCommandInterface::OK);
    // The main picture is given to the playback.
    ASSERT_EQ(command(Cmd::Stop, byID(liveID)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(harness_->sync());
    harness_->clearNotices();
    const std::set<std::int64_t> recorded = videoPts(hostPath("/media/disk/play.ts"));
    ASSERT_GT(recorded.size(), 50u);  // the air repeats its pictures every pass

    const int32_t playID = harness_->post(Cmd::StartVideo, &rec);
    const auto play = harness_->awaitReply(playID);
    ASSERT_TRUE(play.arrived);
    ASSERT_EQ(play.reply, KvQSTBCommandInterface::OK) << play.errorCode;
    ASSERT_TRUE(picturesFlow()) << "no picture of the recording";
    EXPECT_EQ(recorded.count(shownPts() & ((std::int64_t(1) << 33) - 1)), 1u) << "a picture not of the recording";

    // Paused and resumed; a jump while paused.
    ASSERT_EQ(command(Cmd::Pause, byID(playID)).reply, KvQSTBCommandInterface::OK);
    ASSERT_GE(position(playID), 0);
    ASSERT_EQ(command(Cmd::Seek, byID(playID, -5)).reply, KvQSTBCommandInterface::OK);
    ASSERT_EQ(command(Cmd::Resume, byID(playID)).reply, KvQSTBCommandInterface::OK);
    EXPECT_TRUE(picturesFlow()) << "no picture after resume";
    EXPECT_EQ(recorded.count(shownPts() & ((std::int64_t(1) << 33) - 1)), 1u) << "a picture not of the recording";

    // Stop ends the playback and says so once.
    const auto stopped = command(Cmd::Stop, byID(playID));
    ASSERT_TRUE(stopped.arrived);
    EXPECT_EQ(stopped.reply, KvQSTBCommandInterface::OK) << stopped.errorCode;
    ASSERT_TRUE(harness_->sync());
    EXPECT_EQ(command(Cmd::Stop, byID(playID)).reply, KvQSTBCommandInterface::Failure) << "the job is gone";
}

}  // namespace
