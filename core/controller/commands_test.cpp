// Every command code through the running core: it reaches its handler and gets the
// answer its rule gives.
#include <functional>
#include <string>
#include <vector>

#include "core_test_fixture.h"
#include "ormelStbCodes.h"
#include "ormelStbCommand.h"
#include "ormelStbLog.h"

namespace {

using Cmd = KvQSTBCommandInterface;
using Out = KvQSTBOutputInterface;
using stb::coretest::FakeState;

// How a command is answered: Ok and Failure by its handler, Later only when the engine finishes
// the scan, Nothing not at all.
enum class Expect { Ok, Failure, Later, Nothing };

struct CommandCase {
    Cmd::Command code;
    // Sets the fields the handler reads, before the record is posted.
    std::function<void(COrmelStbShowChannelData&)> fill;
    Expect expect;
    int failure;                       // the code of a Failure
    // Other calls may lie between these. An empty list checks the answer only.
    std::vector<std::string> calls;    // what the handler must have called, in this order
};

// For commands that are posted with an untouched record.
void none(COrmelStbShowChannelData&) {}

class Commands : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The media files and the database are laid out before the core starts. StartVideo and
        // StartMediaJob look for these files, and the failure cases use "gone" names because those
        // are not here.
        writeBoxFile("/media/disk/film.ts", "ts");
        writeBoxFile("/media/disk/song.mp3", "mp3");
        stb::coretest::writeDatabase("/tmp/dvb_conf_1.0.db", {"conf"});
        ASSERT_EQ(harness.start(), 0);
    }

    // Posts one command, checks its answer according to expect, then checks the recorded calls.
    // The calls are looked at last because by then the handler is known to have run.
    void check(const CommandCase& c) {
        SCOPED_TRACE(COrmelStbCommand::commandNameOrUnknown(c.code));
        // Calls left by start-up or by the previous row would otherwise satisfy this one.
        fakes().clearCalls();
        COrmelStbShowChannelData record;
        c.fill(record);
        const int32_t id = harness.post(c.code, &record);
        ASSERT_NE(id, 0);
        if (c.expect == Expect::Later) {
            // Without sync() a missing reply would prove nothing, since the command loop might not
            // have reached the command yet.
            ASSERT_TRUE(harness.sync());
            EXPECT_FALSE(harness.hasReply(id)) << "answered by the command loop";
            // The handler has handed the command on without answering it; whoever holds it owes
            // the reply.
            COrmelStbCommand* pending = fakes().takePendingScan();
            ASSERT_NE(pending, nullptr);
            // The reply is given from another thread, so this also covers answers that do not come
            // from the command loop.
            std::thread engine([pending] { pending->replyOK(); });  // the engine's scan thread
            engine.join();
            const auto answer = harness.awaitReply(id);
            ASSERT_TRUE(answer.arrived);
            EXPECT_EQ(answer.reply, Cmd::OK);
        } else if (c.expect == Expect::Nothing) {
            // Silence is the expected result, so the test waits for the loop and not for a reply
            // that would never come.
            ASSERT_TRUE(harness.sync());
            EXPECT_FALSE(harness.hasReply(id));
        } else {
            const auto answer = harness.awaitReply(id);
            ASSERT_TRUE(answer.arrived);
            // The reply carries its own id and command code in the record, which lets a client
            // match answers to requests.
            EXPECT_EQ(answer.record.getID(), id);
            EXPECT_EQ(answer.record.getCommand(), c.code);
            if (c.expect == Expect::Ok) {
                EXPECT_EQ(answer.reply, Cmd::OK);
                EXPECT_EQ(answer.errorCode, 0);
            } else {
                EXPECT_EQ(answer.reply, Cmd::Failure);
                EXPECT_EQ(answer.errorCode, c.failure);
                // The failure code arrives twice, beside the record and inside it, and both must
                // agree.
                EXPECT_EQ(answer.record.getErrorCode(), c.failure);
            }
        }
        // Each call must be found at a higher index than the one before: indexes 2 and 5 pass, 5
        // and 2 fail. A call not found has index -1 and fails both checks. Starting at -1 lets the
        // first call sit at index 0.
        int last = -1;
        for (const std::string& call : c.calls) {
            const int at = fakes().indexOf(call);
            EXPECT_GE(at, 0) << "not called: " << call;
            EXPECT_GT(at, last) << "out of order: " << call;
            last = at;
        }
    }
};

TEST_F(Commands, EveryCodeReachesItsHandlerAndGetsItsAnswer) {
    // One row for each command code, in the order of the codes. VolumeUp and VolumeDown both set
    // the level in the record instead of stepping, so 35 arrives as setSoundVolume 35. Where a row
    // lists both stopping the scan and starting a job, the order matters: the scan is stopped
    // first.
    const std::vector<CommandCase> cases = {
        {Cmd::ShowChannel, [](auto& r) { r.setChannel(5); }, Expect::Ok, 0, {"jobs.countNotTVJobs", "jobs.startNewTVJob 5"}},
        {Cmd::ScanChannels, none, Expect::Later, 0, {"jobs.scanFrequency", "dvb.startTuningToFrequency"}},
        {Cmd::GetSignalQuality, none, Expect::Ok, 0, {"dvb.getSignalQuality 0"}},
        {Cmd::CheckTuners, none, Expect::Ok, 0, {}},
        {Cmd::StartChannelInfo, none, Expect::Failure, 106, {}},
        {Cmd::StartFrequencyScan, none, Expect::Failure, 106, {}},
        {Cmd::PowerDown, none, Expect::Ok, 0,
         {"pelko.pelkoVideoHideDevice 0", "jobs.stopAllJobs", "pelko.pelkoClearMainSurface", "sound.setSoundVolumeDown",
          "pelko.pelkoSetScartOnOff 0", "dvb.startSIvraScan 0"}},
        {Cmd::VolumeUp, [](auto& r) { r.setImmediate(35); }, Expect::Ok, 0, {"sound.setSoundVolume 35"}},
        {Cmd::VolumeDown, [](auto& r) { r.setImmediate(10); }, Expect::Ok, 0, {"sound.setSoundVolume 10"}},
        {Cmd::Mute, [](auto& r) { r.setImmediate(1); }, Expect::Ok, 0, {"sound.toggleMute 1"}},
        {Cmd::SetResolution, [](auto& r) { r.setResolution(Out::RES_1920x1080x50i); }, Expect::Ok, 0,
         {"display.setResolution 6", "jobs.changeScreenResolution 6 1"}},
        {Cmd::SetAspectRatio, [](auto& r) { r.setAspectRatio(Out::RATIO_4_3); }, Expect::Ok, 0,
         {"pelko.pelkoClearMainSurface", "display.setAspectRatio 2"}},
        {Cmd::SetAutoScale, [](auto& r) { r.setVideoMode(Out::VIDEO_MODE_FIT); }, Expect::Ok, 0,
         {"display.setAutoScale 4", "jobs.changeAutoScale 4"}},
        {Cmd::SetDebug, [](auto& r) { r.setImmediate(2); }, Expect::Ok, 0, {}},
        {Cmd::StbException, none, Expect::Nothing, 0, {}},
        {Cmd::GetVideoStatus, [](auto& r) { r.setChannel(5); }, Expect::Ok, 0,
         {"jobs.getVideoStatus 5", "dvb.getSignalQuality 0"}},
        {Cmd::StbPing, none, Expect::Ok, 0, {}},
        {Cmd::GetFreeMem, none, Expect::Ok, 0, {}},
        {Cmd::StartRecord, none, Expect::Ok, 0,
         {"jobs.getActiveChannelByDestination 0", "dvb.stopSIvraScan 0", "jobs.startNewRecordJob"}},
        {Cmd::StartTimeShift, none, Expect::Ok, 0, {"dvb.stopSIvraScan 0", "jobs.startNewTimeShiftJob"}},
        {Cmd::Stop, [](auto& r) { r.setJobID(7); }, Expect::Ok, 0, {"jobs.stopJob 7", "jobs.restartSIvraScan"}},
        {Cmd::Seek, [](auto& r) { r.setJobID(7); r.setVideoTimeShift(-30); }, Expect::Ok, 0,
         {"jobs.seekInRecordedData 7 -30"}},
        {Cmd::StartVideo, [](auto& r) { r.setRecordFilename("film.ts"); }, Expect::Ok, 0,
         {"dvb.stopSIvraScan 0", "jobs.startNewMediaJob 0"}},
        {Cmd::Pause, [](auto& r) { r.setJobID(7); }, Expect::Ok, 0, {"jobs.pauseJob 7"}},
        {Cmd::Resume, [](auto& r) { r.setJobID(7); }, Expect::Ok, 0, {"jobs.resumeJob 7"}},
        {Cmd::ManagePiP, none, Expect::Ok, 0, {}},
        {Cmd::StoreDatabases, none, Expect::Ok, 0, {"sivra.export_db /dvbfiles/dvb_info.db 1"}},
        {Cmd::StoreConfigurationDatabase, none, Expect::Ok, 0, {"sivra.export_channel_db /dvbfiles/dvb_info.db.tmp"}},
        {Cmd::RestoreToPreviousDatabases, none, Expect::Ok, 0, {"jobs.stopSIvraScan", "jobs.restartSIvraScan"}},
        {Cmd::RestoreFactorySettings, none, Expect::Ok, 0, {"jobs.stopSIvraScan"}},
        {Cmd::SetAudioChannelMode, [](auto& r) { r.setImmediate(2); }, Expect::Ok, 0, {"pelko.setAudioChannelMode 2"}},
        {Cmd::RestartAudio, [](auto& r) { r.setAudioPID(301); }, Expect::Ok, 0, {"jobs.restartCurrentAudio 301"}},
        {Cmd::SetAudioDelay, [](auto& r) { r.setAudioDelay(200); }, Expect::Ok, 0,
         {"sound.setCurrentAudioDelay 200", "pelko.pelkoAudioSetLipSyncDelay 200"}},
        {Cmd::SetAnalogOutputType, [](auto& r) { r.setAnalogOutputType(1); }, Expect::Ok, 0,
         {"pelko.pelkoSetAnalogOutput 0 1"}},
        {Cmd::StartMediaJob,
         [](auto& r) {
             // SetUp() wrote this file, and the MP3 type goes with it; either one wrong ends in a
             // failure code, as FailuresBecomeTheirCodes shows.
             r.setRecordFilename("song.mp3");
             r.setMediaType(Out::MEDIA_TYPE_MP3);
         },
         Expect::Ok, 0, {"dvb.stopSIvraScan 0", "jobs.startNewMediaPlaybackJob 0"}},
        {Cmd::ChangeMediaSource, [](auto& r) { r.setJobID(9); }, Expect::Ok, 0, {"jobs.changeMediaSource 9"}},
        {Cmd::SetScartWSS, [](auto& r) { r.setImmediate(1); }, Expect::Ok, 0, {"pelko.pelkoSetScartWSSAspectRatio 1"}},
    };
    // Together with the index check below this proves full coverage: as many rows as codes, and
    // row i holding code i. A new command without a row fails here.
    ASSERT_EQ(cases.size(), size_t(Cmd::kCommandCount));
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(int(cases[i].code), int(i));
        // All rows run against the same core, so a command must leave it able to answer the next
        // one. That includes PowerDown, after which the loop still has to serve the remaining
        // rows.
        check(cases[i]);
    }
}

// Looks at the contents of the answered records, where the table above looks at reply codes and
// calls.
TEST_F(Commands, RepliesCarryWhatTheHandlersWrote) {
    const auto tuners = ask(Cmd::CheckTuners);
    EXPECT_EQ(tuners.record.getImmediate(), 1);

    const auto quality = ask(Cmd::GetSignalQuality);
    // These three numbers are what the fake tuner layer reports; the record has to carry them
    // unchanged.
    EXPECT_FLOAT_EQ(quality.record.getBER(), 0.25f);
    EXPECT_FLOAT_EQ(quality.record.getSignalStrength(), 0.75f);
    EXPECT_FLOAT_EQ(quality.record.getSNR(), 0.5f);

    // For a channel: the job's tuner and destination and the stream texts.
    fakes().setValue("jobs.aspectPercent", 178);
    // With a channel in the record the answer also describes the running job. The aspect ratio
    // comes in percent, so 178 is answered as 1.78.
    COrmelStbShowChannelData channel;
    channel.setChannel(5);
    const auto shown = ask(Cmd::GetSignalQuality, &channel);
    EXPECT_EQ(shown.reply, Cmd::OK);
    EXPECT_FLOAT_EQ(shown.record.getStreamAspectRatio(), 1.78f);
    EXPECT_EQ(shown.record.getStreamVideoMode(), "H264 (1920x1080)");
    EXPECT_EQ(shown.record.getStreamAudioMode(), "AC3");
    fakes().setValue("jobs.aspectPercent", 0);
    // An aspect of 0 turns both stream texts into dashes, although the channel and its job are the
    // same as before.
    const auto dark = ask(Cmd::GetSignalQuality, &channel);
    EXPECT_EQ(dark.record.getStreamVideoMode(), "----");
    EXPECT_EQ(dark.record.getStreamAudioMode(), "----");

    fakes().setValue("jobs.videoStatus", 15);
    // The job's status value passes through to the immediate field as it is.
    const auto status = ask(Cmd::GetVideoStatus, &channel);
    EXPECT_EQ(status.record.getImmediate(), 15);

    const auto memory = ask(Cmd::GetFreeMem);
    EXPECT_EQ(memory.reply, Cmd::OK);
    EXPECT_GT(memory.record.getImmediate(), 0);

    // Posted without a record, so the destination and the job id in the answer were filled in by
    // the handler.
    const auto record = ask(Cmd::StartRecord);
    EXPECT_EQ(record.record.getDestination(), COrmelStbShowChannelData::DEST_RECORD);
    // A new job takes the id of the command that started it; a client uses that number later for
    // Stop, Pause or Seek.
    EXPECT_EQ(record.record.getJobID(), record.record.getID());
    const auto shift = ask(Cmd::StartTimeShift);
    EXPECT_EQ(shift.record.getDestination(), COrmelStbShowChannelData::DEST_TIMESHIFT);
    EXPECT_EQ(shift.record.getMediaType(), Out::MEDIA_TYPE_TS);

    COrmelStbShowChannelData show;
    show.setChannel(1);
    const auto live = ask(Cmd::ShowChannel, &show);
    // Live viewing follows the same rule as recording: job id equals command id.
    EXPECT_EQ(live.record.getJobID(), live.record.getID());

    COrmelStbShowChannelData debug;
    debug.setImmediate(2);
    ask(Cmd::SetDebug, &debug);
    // The level is kept in the running log object and not in the reply. It can be read here
    // because ask() has waited for the handler to finish.
    EXPECT_EQ(COrmelStbLog::runTime()->getLogLevel(), 2);
}

// One arranged situation and the answer it must give.
struct FailureCase {
    const char* what;
    Cmd::Command code;
    // Sets up both sides: what the fakes will return or throw, and what the record asks for.
    std::function<void(FakeState&, COrmelStbShowChannelData&)> arrange;
    int reply;
    int errorCode;
};

// Turns errors of the lower layers into reply codes. Two rows expect OK on purpose: channel 0
// while a recording runs, and an audio delay out of range, which is ignored without an error.
TEST_F(Commands, FailuresBecomeTheirCodes) {
    // The rules behind the rows: a result of -1 becomes 106, a positive code such as 105 or 119
    // passes through, a core exception keeps its own code (125), and a foreign exception becomes
    // 113. The database export differs: its result 0 means refused, and both a refusal and an
    // exception give 120.
    const std::vector<FailureCase> cases = {
        {"job start -1", Cmd::ShowChannel,
         [](FakeState& f, auto& r) {
             r.setChannel(5);
             f.setValue("jobs.startNewTVJob", -1);
         },
         Cmd::Failure, 106},
        {"other job runs", Cmd::ShowChannel,
         [](FakeState& f, auto& r) {
             r.setChannel(5);
             // One job that is no TV job blocks channel 5 with code 2006; the next row has the
             // same job but no channel and succeeds.
             f.setValue("jobs.countNotTVJobs", 1);
         },
         Cmd::Failure, 2006},
        {"channel 0 with a recording", Cmd::ShowChannel, [](FakeState& f, auto&) { f.setValue("jobs.countNotTVJobs", 1); },
         Cmd::OK, 0},
        {"scan refused", Cmd::ScanChannels, [](FakeState& f, auto&) { f.setValue("jobs.scanFrequency", 105); },
         Cmd::Failure, 105},
        {"no job on channel", Cmd::GetSignalQuality,
         [](FakeState& f, auto& r) {
             r.setChannel(5);
             // A destination of -1 means that no job shows this channel.
             f.setValue("jobs.getTunerDestinationByChannelNr", -1);
         },
         Cmd::Failure, 106},
        {"debug level 7", Cmd::SetDebug, [](FakeState&, auto& r) { r.setImmediate(7); }, Cmd::Failure, 106},
        {"delay out of range", Cmd::SetAudioDelay, [](FakeState&, auto& r) { r.setAudioDelay(1200); }, Cmd::OK, 0},
        {"media type 1", Cmd::StartMediaJob,
         [](FakeState&, auto& r) {
             r.setRecordFilename("song.mp3");
             // The file exists, so only the media type can be the cause. Code 129 tells this apart
             // from a missing file, which gives 106.
             r.setMediaType(Out::MEDIA_TYPE_TS);
         },
         Cmd::Failure, 129},
        {"media file missing", Cmd::StartMediaJob,
         [](FakeState&, auto& r) {
             r.setRecordFilename("gone.mp3");
             r.setMediaType(Out::MEDIA_TYPE_MP3);
         },
         Cmd::Failure, 106},
        {"second media job", Cmd::StartMediaJob,
         [](FakeState& f, auto& r) {
             r.setRecordFilename("song.mp3");
             r.setMediaType(Out::MEDIA_TYPE_MP3);
             // No first job is started; the fake simply answers the way it would if one were
             // running.
             f.setValue("jobs.startNewMediaPlaybackJob", 106);
         },
         Cmd::Failure, 106},
        {"video file missing", Cmd::StartVideo, [](FakeState&, auto& r) { r.setRecordFilename("gone.ts"); }, Cmd::Failure,
         106},
        {"no tuner for a recording", Cmd::StartRecord, [](FakeState& f, auto&) { f.setValue("jobs.startNewRecordJob", 119); },
         Cmd::Failure, 119},
        {"analogue type 2", Cmd::SetAnalogOutputType, [](FakeState&, auto& r) { r.setAnalogOutputType(2); }, Cmd::Failure,
         106},
        {"channel mode refused", Cmd::SetAudioChannelMode,
         [](FakeState& f, auto&) { f.setValue("pelko.setAudioChannelMode.refuse", 1); }, Cmd::Failure, 106},
        {"no job to stop", Cmd::Stop, [](FakeState& f, auto&) { f.setValue("jobs.stopJob", 106); }, Cmd::Failure, 106},
        {"audio restart -1", Cmd::RestartAudio, [](FakeState& f, auto&) { f.setValue("jobs.restartCurrentAudio", -1); },
         Cmd::Failure, 106},
        {"core exception", Cmd::Pause,
         [](FakeState& f, auto&) { f.setThrow("jobs.pauseJob", FakeState::Throw::CoreException, 125); }, Cmd::Failure,
         125},
        {"foreign exception", Cmd::Resume,
         [](FakeState& f, auto&) { f.setThrow("jobs.resumeJob", FakeState::Throw::Foreign); }, Cmd::Failure, 113},
        {"export refused", Cmd::StoreDatabases, [](FakeState& f, auto&) { f.setValue("sivra.export_db", 0); }, Cmd::Failure,
         120},
        {"export throws", Cmd::StoreDatabases,
         [](FakeState& f, auto&) { f.setThrow("sivra.export_db", FakeState::Throw::Foreign); }, Cmd::Failure, 120},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeState& f = fakes();
        f.clearCalls();
        COrmelStbShowChannelData record;
        // Must come before ask(), since the handler may run as soon as the command is posted.
        c.arrange(f, record);
        const auto answer = ask(c.code, &record);
        EXPECT_EQ(answer.reply, c.reply);
        EXPECT_EQ(answer.errorCode, c.errorCode);
        // Each case leaves the fakes as they were.
        for (const char* name : {"jobs.startNewTVJob", "jobs.countNotTVJobs", "jobs.scanFrequency",
                                 "jobs.getTunerDestinationByChannelNr", "jobs.startNewMediaPlaybackJob",
                                 "jobs.startNewRecordJob", "pelko.setAudioChannelMode.refuse", "jobs.stopJob",
                                 "jobs.restartCurrentAudio", "sivra.export_db"})
            f.setValue(name, name == std::string("sivra.export_db") ? 1 : 0);
        // In the loop above sivra.export_db goes back to 1 and not to 0, because 0 is its refusal.
        // Exceptions are kept apart from values and have to be switched off by name.
        f.setThrow("jobs.pauseJob", FakeState::Throw::None);
        f.setThrow("jobs.resumeJob", FakeState::Throw::None);
        f.setThrow("sivra.export_db", FakeState::Throw::None);
    }
}

// Three ways through a job start: it fails after the scan was stopped, it fails before that, and
// it succeeds.
TEST_F(Commands, ScanningIsSwitchedBackOnOnlyWhenAJobStartFails) {
    fakes().setValue("jobs.startNewRecordJob", 119);
    ask(Cmd::StartRecord);
    // StartRecord had already stopped scanning when the job was refused, so it must switch it back
    // on; otherwise the tuner would stay idle with no job.
    EXPECT_TRUE(fakes().called("dvb.startSIvraScan 0"));

    fakes().clearCalls();
    COrmelStbShowChannelData missing;
    missing.setRecordFilename("gone.ts");
    ask(Cmd::StartVideo, &missing);
    // The missing file is noticed before scanning is touched, so there is nothing to undo. The
    // name is given without its argument to cover any tuner number.
    EXPECT_FALSE(fakes().called("dvb.stopSIvraScan"));
    EXPECT_FALSE(fakes().called("dvb.startSIvraScan"));

    fakes().clearCalls();
    // The refusal set above concerns record jobs only, so this time shift starts.
    ask(Cmd::StartTimeShift);
    EXPECT_TRUE(fakes().called("dvb.stopSIvraScan 0"));
    // The started job needs scanning to stay off, so success must not switch it on again.
    EXPECT_FALSE(fakes().called("dvb.startSIvraScan"));
}

TEST_F(Commands, UnknownCodesAndAnsweredCommandsAreNotProcessed) {
    // Code 40 lies past the last command. The cast gets it into the command object, so the core
    // itself has to turn it away.
    auto* unknown = new COrmelStbCommand(static_cast<Cmd::Command>(40), harness.sender(), new COrmelStbShowChannelData(),
                                         COrmelStbCommand::Owned, nullptr);
    // Read before posting: afterwards the core deletes the command, and the pointer must not be
    // used.
    const int32_t unknownId = unknown->getID();
    harness.postCommand(unknown);
    EXPECT_EQ(harness.awaitReply(unknownId).errorCode, 106);

    // A command that was answered already is deleted without a second answer.
    auto* answered = new COrmelStbCommand(Cmd::PowerDown, harness.sender(), new COrmelStbShowChannelData(),
                                          COrmelStbCommand::Owned, nullptr);
    // Marks the command as answered before the core sees it.
    answered->setReply(Cmd::OK);
    const int32_t answeredId = answered->getID();
    harness.postCommand(answered);
    ASSERT_TRUE(harness.sync());
    EXPECT_FALSE(harness.hasReply(answeredId));
    // PowerDown would have stopped all jobs, so this shows that the handler was skipped and not
    // just the second reply.
    EXPECT_FALSE(fakes().called("jobs.stopAllJobs"));
}

TEST_F(Commands, SetAudioDelayChangesOnlyANewValueInRange) {
    // One record is reused; ask() takes it as const, so only the delay changes between the calls.
    COrmelStbShowChannelData r;
    r.setAudioDelay(0);  // the current delay
    ask(Cmd::SetAudioDelay, &r);
    // One below the lowest delay accepted.
    r.setAudioDelay(-601);
    ask(Cmd::SetAudioDelay, &r);
    EXPECT_FALSE(fakes().called("sound.setCurrentAudioDelay"));
    // The lower limit itself is valid.
    r.setAudioDelay(-600);
    ask(Cmd::SetAudioDelay, &r);
    // Exactly one entry: neither the unchanged 0 nor -601 reached the audio device.
    EXPECT_EQ(fakes().callsOf("pelko.pelkoAudioSetLipSyncDelay"),
              std::vector<std::string>{"pelko.pelkoAudioSetLipSyncDelay -600"});
}

}  // namespace
