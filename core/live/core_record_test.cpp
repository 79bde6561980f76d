// Recording on the real parts: StartRecord of the live channel for a minute of box time
// leaves the file set and the ".pid" file, which FFmpeg reads and whose values are the
// service's in the channel database; live TV goes on from the same tuner and live ring
// meanwhile, and a channel of another multiplex is refused.
#include <chrono>
#include <cstdio>
#include <string>

#include "core_live_fixture.h"
#include "ormelStbCodes.h"
#include "ormelStbDatabase.h"
#include "ormelStbServiceParams.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"

namespace {

using namespace stb::corelive;

constexpr auto kRecordFor = std::chrono::seconds(60);

// The first stream of the service with one of the kinds, null when it has none.
const air::AirStream* streamOf(const air::AirService& s, const std::string& codec) {
    for (const air::AirStream& st : s.streams)
        if (st.codec == codec) return &st;
    return nullptr;
}

const air::AirStream* videoOf(const air::AirService& s) {
    const air::AirStream* v = streamOf(s, "mpeg2video");
    return v ? v : streamOf(s, "h264");
}

class CoreRecord : public CoreLive {};

TEST_F(CoreRecord, AMinuteOfTheLiveChannelWithLiveTVBeside) {
    const air::AirMux& m = air::syntheticNetwork().muxes.front();
    const air::AirService* recorded = nullptr;
    for (const air::AirService& s : m.services)
        if (!recorded && s.width != 0 && !s.scrambled) recorded = &s;
    ASSERT_NE(recorded, nullptr);
    const air::AirMux* other = nullptr;
    const air::AirService* elsewhere = nullptr;
    for (const air::AirMux& om : air::syntheticNetwork().muxes)
        for (const air::AirService& s : om.services)
            if (!other && om.frequencyHz != m.frequencyHz && s.width != 0 && !s.scrambled) {
                other = &om;
                elsewhere = &s;
            }
    ASSERT_NE(elsewhere, nullptr);

    const int ch = channel(m, *recorded);
    ASSERT_GT(ch, 0);
    ASSERT_EQ(show(ch, *recorded).errorCode, 0);
    ASSERT_TRUE(picturesFlow());

    const auto started = stb::clock::boxClock().monotonic();
    const COrmelStbShowChannelData rec = recording("rec.ts");
    const int32_t recordID = harness_->post(Cmd::StartRecord, &rec);
    const auto answer = harness_->awaitReply(recordID);
    ASSERT_TRUE(answer.arrived);
    ASSERT_EQ(answer.reply, KvQSTBCommandInterface::OK) << answer.errorCode;

    // Live TV goes on from the same tuner and live ring while the recording runs; another
    // channel is refused while a job other than live TV runs.
    EXPECT_TRUE(picturesFlow()) << "no live picture beside the recording";
    const auto refused = show(channel(*other, *elsewhere), *elsewhere);
    ASSERT_TRUE(refused.arrived);
    EXPECT_EQ(refused.reply, KvQSTBCommandInterface::Failure);
    EXPECT_EQ(refused.errorCode, O_STB_NOT_TV_JOB_RUNNING);
    EXPECT_EQ(ICE_VideoPid(&stb::ice::videoState()), videoOf(*recorded)->pid) << "live TV stays";

    ASSERT_TRUE(boxTimePassed(started, kRecordFor));
    const auto stopped = command(Cmd::Stop, byID(recordID));
    ASSERT_TRUE(stopped.arrived);
    EXPECT_EQ(stopped.reply, KvQSTBCommandInterface::OK) << stopped.errorCode;
    ASSERT_TRUE(harness_->sync());

    // The file set: stream, index, length (seconds of box time) and the ".pid" file.
    const std::string base = "/media/disk/rec";
    EXPECT_GT(readBoxFile(base + ".ts").size(), 1000000u);
    EXPECT_FALSE(readBoxFile(base + ".ndx").empty());
    int seconds = -1;
    EXPECT_EQ(std::sscanf(readBoxFile(base + ".len").c_str(), "%d", &seconds), 1);
    EXPECT_GE(seconds, 55);
    EXPECT_LE(seconds, 600);

    // FFmpeg reads the recording: the service's video and audio streams are in it.
    if (stb::test::haveProgram("ffprobe")) {
        const auto probe = stb::test::runProcess({"ffprobe", "-v", "error", "-show_entries", "stream=id,codec_name",
                                                  "-of", "csv=p=0", hostPath(base + ".ts")});
        ASSERT_EQ(probe.exitStatus, 0) << probe.err;
        const air::AirStream* video = videoOf(*recorded);
        ASSERT_NE(video, nullptr);
        char want[64];
        std::snprintf(want, sizeof want, "%s,0x%x", video->codec.c_str(), video->pid);
        EXPECT_NE(probe.out.find(want), std::string::npos) << probe.out;
    }

    // The ".pid" file names the service's PIDs, and its stream types as far as the
    // format's names tell them apart, as the channel database has them.
    COrmelStbServiceParams stored;
    ASSERT_EQ(stored.fromFile((base + ".pid").c_str()), 0);
    COrmelStbDatabase db("/tmp/dvb_info.db");
    int pcr = -1;
    ASSERT_EQ(db.sqlGetPcrPidForChannel(pcr, unsigned(ch)), 0);
    EXPECT_EQ(stored.getPcrPID(), pcr);
    EXPECT_EQ(stored.getPcrPID(), recorded->pcrPid);
    for (const air::AirStream& st : recorded->streams) {
        SCOPED_TRACE("stream " + std::to_string(st.pid));
        int inDb = -1;
        ASSERT_EQ(db.sqlGetChannelPidForType(inDb, unsigned(ch), st.streamType), 0);
        if (st.codec == "mpeg2video" || st.codec == "h264") {
            EXPECT_EQ(stored.getVideoPID(), inDb);
            EXPECT_EQ(stored.getVideoPID(), st.pid);
            const char* name = COrmelStbServiceParams::videoFormatName(st.streamType);
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(std::string(stored.getVideoMode()), name);
        } else if (st.codec == "dvb_teletext") {
            EXPECT_EQ(stored.getTeletextPID(), st.pid);
        } else if (st.codec == "dvb_subtitle") {
            EXPECT_EQ(stored.getSubtitlePID(), st.pid);
        }
    }
    // The sound track the viewer chose (the first MPEG audio).
    const air::AirStream* audio = streamOf(*recorded, "mp2");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(stored.getAudioPID(), audio->pid);
    const char* audioName = COrmelStbServiceParams::audioFormatName(audio->streamType, 0);
    ASSERT_NE(audioName, nullptr);
    EXPECT_EQ(std::string(stored.getAudioMode()), audioName);
}

}  // namespace
