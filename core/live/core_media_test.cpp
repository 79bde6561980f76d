// Music on the real parts: StartMediaJob with an MP3 file that FFmpeg made (a tone) in
// the folder the GUI names on the box ("/media/disk") plays it: the tone is in the sound
// sink's WAV, the end of the file is told once as 2007, and Stop ends the job with 2002.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core_live_fixture.h"
#include "ormelStbCodes.h"
#include "ormelStbInterfaceImpl.h"
#include "testing/subprocess.h"
#include "testing/test_data.h"
#include "testing/wav_sound.h"

namespace {

using namespace stb::corelive;

constexpr int kToneHz = 440;
constexpr int kToneSeconds = 4;

using stb::test::wavLoudSeconds;
using stb::test::wavToneHz;

class CoreMedia : public CoreLive {
protected:
    // An MP3 tone made by FFmpeg at the box path; empty on success, else FFmpeg's words.
    std::string makeTone(const std::string& boxPath) {
        const std::string host = hostPath(boxPath);
        if (!stb::test::makeParents(host)) return "cannot make the folder of " + host;
        const auto made = stb::test::runProcess(
            {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
             "sine=frequency=" + std::to_string(kToneHz) + ":duration=" + std::to_string(kToneSeconds), "-ac", "2",
             "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k", "-y", host},
            {}, {}, 120000);
        return made.exitStatus == 0 ? std::string() : made.err;
    }
    static COrmelStbShowChannelData music(const std::string& directory, const std::string& name, int seconds) {
        COrmelStbShowChannelData r;
        r.setRecordDirectory(directory.c_str());
        r.setRecordFilename(name.c_str());
        r.setMediaType(KvQSTBOutputInterface::MEDIA_TYPE_MP3);
        r.setImmediate(seconds);  // the duration the GUI found
        return r;
    }
    size_t count(int code) {
        const std::vector<int> codes = harness_->noticeCodes();
        return size_t(std::count(codes.begin(), codes.end(), code));
    }
};

TEST_F(CoreMedia, AnMp3FromTheDiskPlaysItsToneAndItsEndIsToldOnce) {
    if (!stb::test::haveProgram("ffmpeg")) GTEST_SKIP() << "no FFmpeg";
    ASSERT_EQ(makeTone("/media/disk/music/tone.mp3"), "");
    harness_->clearNotices();
    const size_t before = readBoxFile("/sim/audio/out.wav").size();

    const COrmelStbShowChannelData song = music("/media/disk/music", "tone.mp3", kToneSeconds);
    const int32_t id = harness_->post(Cmd::StartMediaJob, &song);
    const auto started = harness_->awaitReply(id);
    ASSERT_TRUE(started.arrived);
    ASSERT_EQ(started.reply, KvQSTBCommandInterface::OK) << started.errorCode;
    int32_t toStart = -1, toEnd = -1;
    EXPECT_EQ(harness_->core()->getMediaPosition(id, toStart, toEnd), 0);
    EXPECT_EQ(toStart + toEnd, kToneSeconds);

    // The whole file plays: its end is told, and its tone is in the sink.
    ASSERT_TRUE(
        stb::coretest::waitUntil([&] { return count(O_STB_JOB_PLAYBACK_END_OF_FILE) > 0; }, stb::coretest::kHangMs * 3))
        << "no end of file";
    const std::string wav = readBoxFile("/sim/audio/out.wav");
    ASSERT_GT(wav.size(), before + 48000u * 4u) << "too little sound";
    EXPECT_GT(wavPeak(wav, before), 1000) << "no sound in the sink";
    EXPECT_NEAR(wavToneHz(wav, before), double(kToneHz), 30.0) << "not the file's tone";

    // Stop ends the job: 2002 with its ID, and the end of the file stays told once.
    const auto stopped = command(Cmd::Stop, byID(id));
    ASSERT_TRUE(stopped.arrived);
    EXPECT_EQ(stopped.reply, KvQSTBCommandInterface::OK) << stopped.errorCode;
    ASSERT_TRUE(harness_->sync());
    EXPECT_EQ(count(O_STB_JOB_PLAYBACK_END_OF_FILE), 1u);
    size_t stoppedNotices = 0;
    for (const COrmelStbShowChannelData& n : harness_->notices())
        if (n.getImmediate() == O_STB_JOB_STOPPED) {
            ++stoppedNotices;
            EXPECT_EQ(n.getJobID(), id);
        }
    EXPECT_EQ(stoppedNotices, 1u);
    EXPECT_EQ(command(Cmd::Stop, byID(id)).reply, KvQSTBCommandInterface::Failure) << "the job is gone";
}

// Paused half-way, the music waits: after resume the rest of the tone plays, and no part
// of it is lost while paused (the sink holds the whole file's tone).
TEST_F(CoreMedia, APauseHoldsTheMusicAndResumePlaysTheRest) {
    if (!stb::test::haveProgram("ffmpeg")) GTEST_SKIP() << "no FFmpeg";
    ASSERT_EQ(makeTone("/media/disk/tone.mp3"), "");
    harness_->clearNotices();
    const size_t before = readBoxFile("/sim/audio/out.wav").size();
    const COrmelStbShowChannelData song = music("/media/disk", "tone.mp3", kToneSeconds);
    const int32_t id = harness_->post(Cmd::StartMediaJob, &song);
    ASSERT_EQ(harness_->awaitReply(id).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(stb::coretest::waitUntil([&] { return wavLoudSeconds(readBoxFile("/sim/audio/out.wav"), before) >= 1.0; }))
        << "no sound";
    ASSERT_EQ(command(Cmd::Pause, byID(id)).reply, KvQSTBCommandInterface::OK);
    const auto pausedSince = stb::clock::boxClock().monotonic();
    ASSERT_TRUE(boxTimePassed(pausedSince, std::chrono::seconds(kToneSeconds + 2)));
    EXPECT_EQ(count(O_STB_JOB_PLAYBACK_END_OF_FILE), 0u) << "the file ran on while paused";
    const double heard = wavLoudSeconds(readBoxFile("/sim/audio/out.wav"), before);
    EXPECT_LT(heard, kToneSeconds - 1.0) << "the music did not pause";
    ASSERT_EQ(command(Cmd::Resume, byID(id)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(
        stb::coretest::waitUntil([&] { return count(O_STB_JOB_PLAYBACK_END_OF_FILE) > 0; }, stb::coretest::kHangMs * 3))
        << "no end of file";
    EXPECT_NEAR(wavLoudSeconds(readBoxFile("/sim/audio/out.wav"), before), double(kToneSeconds), 0.6)
        << "not the whole tone";
    ASSERT_EQ(command(Cmd::Stop, byID(id)).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(harness_->sync());
    EXPECT_EQ(count(O_STB_JOB_PLAYBACK_END_OF_FILE), 1u);
}

// The player is started on the box path the GUI gives: a second file in another folder
// under the media root plays as well, and a file outside the root is refused.
TEST_F(CoreMedia, TheGuiPathIsTheBoxPath) {
    if (!stb::test::haveProgram("ffmpeg")) GTEST_SKIP() << "no FFmpeg";
    ASSERT_EQ(makeTone("/media/disk/tone.mp3"), "");
    ASSERT_EQ(makeTone("/tmp/outside.mp3"), "");
    const auto refused = command(Cmd::StartMediaJob, music("/tmp", "outside.mp3", kToneSeconds));
    ASSERT_TRUE(refused.arrived);
    EXPECT_EQ(refused.reply, KvQSTBCommandInterface::Failure);
    EXPECT_EQ(refused.errorCode, O_STB_BAD_PARAMETER);

    const size_t before = readBoxFile("/sim/audio/out.wav").size();
    const COrmelStbShowChannelData song = music("/media/disk", "tone.mp3", 0);
    const int32_t id = harness_->post(Cmd::StartMediaJob, &song);
    ASSERT_EQ(harness_->awaitReply(id).reply, KvQSTBCommandInterface::OK);
    ASSERT_TRUE(stb::coretest::waitUntil([&] { return wavPeak(readBoxFile("/sim/audio/out.wav"), before) > 1000; }))
        << "no sound";
    ASSERT_EQ(command(Cmd::Stop, byID(id)).reply, KvQSTBCommandInterface::OK);
    std::remove(hostPath("/tmp/outside.mp3").c_str());
}

}  // namespace
