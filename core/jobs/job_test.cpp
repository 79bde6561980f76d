// The job base and its post office, over real DirectFB event buffers.
#include <chrono>
#include <string>
#include <vector>

#include "coreHarness.h"
#include "dfb/dfb_setup.h"
#include "ormelStbCodes.h"
#include "ormelStbCommand.h"
#include "ormelStbJob.h"
#include "ormelThread.h"
#include "testing/box_root_test.h"

namespace {

using Cmd = KvQSTBCommandInterface;

// Writes each operation into a list owned by the test. The job takes over this object, so the list
// lies outside it and must outlive the job.
class FakeVideo : public stb::coretest::NullJobVideo {
public:
    // The job is needed only to read its event processing flag during a call; without one the flag
    // is logged as 0.
    explicit FakeVideo(std::vector<std::string>& calls, const COrmelStbJob* job = nullptr) : calls_(calls), job_(job) {}
    COrmelVideoProvider* getVideoProvider() override { return nullptr; }
    int32_t changeScreenResolution(KvQSTBOutputInterface::Resolution r, bool out) override {
        calls_.push_back("resolution " + std::to_string(r) + " " + std::to_string(out) + " processing " +
                         std::to_string(job_ && job_->getVpEventProcessingStatus()));
        // A value other than 0, so that a result passed on from here differs from the 0 a job
        // without video gives.
        return 7;
    }
    int32_t changeAspectRatio(KvQSTBOutputInterface::Ratio r, bool out) override {
        calls_.push_back("aspect " + std::to_string(r) + " " + std::to_string(out));
        return 0;
    }
    int32_t changeAutoScale(KvQSTBOutputInterface::VideoMode m, bool out) override {
        calls_.push_back("scale " + std::to_string(m) + " " + std::to_string(out));
        return 0;
    }
    int32_t getVideoStatus(COrmelStbShowChannelData*) override { return 15; }
    int32_t checkAndRestartChannelAudio(uint8_t device, COrmelStbShowChannelData* r, COrmelStbServiceParams*) override {
        // The first number is the tuner the job works on, the second the audio PID in the record
        // it hands over.
        calls_.push_back("audio " + std::to_string(device) + " " + std::to_string(r->getAudioPID()));
        return 0;
    }

private:
    std::vector<std::string>& calls_;
    const COrmelStbJob* job_;
};

// Opens the protected parts of the job base to the tests and gives it a post office on the
// DirectFB they choose. A null DirectFB is allowed and leads to the failure path.
class TestJob : public COrmelStbJob {
public:
    TestJob(Command command, IDirectFB* dfb) : COrmelStbJob(command) {
        postOffice_ = std::make_unique<COrmelStbEventHandler>(dfb);
        // The thread is only made known to the base; no test here starts it.
        eventThread_ = &thread_;
    }
    // The job owns the video from here on, so callers pass a new object and do not delete it.
    void giveVideo(COrmelStbVideoInterface* video) { jobVideo_.reset(video); }
    void noEventThread() { eventThread_ = nullptr; }
    void notInvolved() { sivraInvolved_ = false; }
    // Counts the requests to stop instead of stopping a thread, so a test can see when
    // closePostOffice asks for it.
    int32_t stopEventThread() override {
        ++stops;
        return 0;
    }
    int stops = 0;

private:
    COrmelThread thread_{this};
};

class JobBase : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        ASSERT_EQ(stb::dfb::create(&dfb_, {320, 240}), DFB_OK);
    }
    void TearDown() override {
        // The jobs are locals of the test bodies and are gone by now, so DirectFB is released
        // after its users.
        dfb_->Release(dfb_);
        BoxRootTest::TearDown();
    }
    IDirectFB* dfb_ = nullptr;
};

TEST_F(JobBase, PostOfficeCarriesEventsOnceItIsPrepared) {
    TestJob job(Cmd::ShowChannel, dfb_);
    // The constructor makes no buffer; preparePostOffice does.
    EXPECT_EQ(job.getEventBuffer(), nullptr);
    job.getJobEventHandler()->putEvent(O_STB_VIDEO_STARTED, nullptr);  // before: dropped

    EXPECT_EQ(job.preparePostOffice(100), 0);
    // Preparing again is harmless and answers 0 as well.
    EXPECT_EQ(job.preparePostOffice(100), 0);
    ASSERT_NE(job.getEventBuffer(), nullptr);
    int payload = 0;
    job.getJobEventHandler()->putEvent(O_STB_AUDIO_STARTED, &payload);
    int32_t code = 0;
    void* data = nullptr;
    ASSERT_TRUE(job.getJobEventHandler()->getEvent(code, data));
    // The first event out is the audio one. Had the event put before the preparation been kept,
    // O_STB_VIDEO_STARTED would come first.
    EXPECT_EQ(code, O_STB_AUDIO_STARTED);
    // The pointer comes through as it was put in; the data behind it is not copied, so the sender
    // has to keep it alive.
    EXPECT_EQ(data, &payload);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(job.getJobEventHandler()->getEvent(code, data));  // empty: waits, then false
    // The wait given to preparePostOffice was 100 ms; half of it is demanded, which leaves room
    // for a coarse timer.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
}

TEST_F(JobBase, ForeignEventsAreDropped) {
    TestJob job(Cmd::StartVideo, dfb_);
    ASSERT_EQ(job.preparePostOffice(10), 0);
    // The events are posted straight to the buffer, past putEvent, which would only make
    // well-formed job events.
    IDirectFBEventBuffer* buffer = job.getEventBuffer();
    COrmelStbCommand command;  // a command event has no place here
    command.send(buffer);
    DFBEvent empty;
    COrmelStbEventHandler::prepareEvent(&empty, nullptr);  // a job event without its block
    buffer->PostEvent(buffer, &empty);
    int32_t code = 0;
    void* data = nullptr;
    // Two calls for two foreign events: whether a call drops one event or more, neither may hand
    // one out as the job's own.
    EXPECT_FALSE(job.getJobEventHandler()->getEvent(code, data));
    EXPECT_FALSE(job.getJobEventHandler()->getEvent(code, data));
}

TEST_F(JobBase, AFailedPostOfficeCountsAsPrepared) {
    // Without DirectFB no event buffer can be made.
    TestJob job(Cmd::ShowChannel, nullptr);
    EXPECT_EQ(job.preparePostOffice(100), O_STB_EVENT_BUFFER_ERROR);
    // The failure is told once only. A caller that prepares again gets 0, so whether there is a
    // buffer must be asked of getEventBuffer.
    EXPECT_EQ(job.preparePostOffice(100), 0);
    EXPECT_EQ(job.getEventBuffer(), nullptr);
    job.getJobEventHandler()->putEvent(O_STB_VIDEO_STARTED, nullptr);  // no buffer: lost, no crash
}

TEST_F(JobBase, ClosingThrowsPendingEventsAwayAndStopsTheEventThread) {
    TestJob job(Cmd::ShowChannel, dfb_);
    // Closing before any preparation answers 0 and leaves the event thread alone, as the count of
    // stops shows.
    EXPECT_EQ(job.closePostOffice(), 0);  // not prepared: nothing
    EXPECT_EQ(job.stops, 0);
    ASSERT_EQ(job.preparePostOffice(10), 0);
    for (int i = 0; i < 5; ++i) job.getJobEventHandler()->putEvent(O_STB_VIDEO_STARTED, nullptr);
    EXPECT_EQ(job.closePostOffice(), 0);  // their blocks are freed (the sanitized build sees a leak)
    EXPECT_EQ(job.stops, 1);
    ASSERT_EQ(job.preparePostOffice(10), 0);  // prepared again on the same buffer
    int32_t code = 0;
    void* data = nullptr;
    // The second preparation uses the old buffer again, so an event that closing had left behind
    // would turn up here.
    EXPECT_FALSE(job.getJobEventHandler()->getEvent(code, data));
    job.getJobEventHandler()->putEvent(O_STB_AUDIO_STARTED, nullptr);  // left for the destructor
    job.noEventThread();
    // The office is still prepared, but the buffer is given out only while the job has an event
    // thread.
    EXPECT_EQ(job.getEventBuffer(), nullptr);
}

TEST_F(JobBase, WaitingForAnIdleEventThreadIsBounded) {
    TestJob job(Cmd::ShowChannel, dfb_);
    // The limit is static and so holds for all jobs; 30 ms keeps the failing wait short.
    COrmelStbJob::setEvthreadIdleLimitMs(30);
    // A new job does not count as idle, so this wait runs to its limit and gives up.
    EXPECT_FALSE(job.waitEvthreadIdle());
    job.setEvthreadIdle(true);
    EXPECT_TRUE(job.waitEvthreadIdle());
}

TEST_F(JobBase, VideoOperationsGoToTheJobVideo) {
    std::vector<std::string> calls;
    TestJob job(Cmd::ShowChannel, dfb_);
    EXPECT_EQ(job.changeScreenResolution(KvQSTBOutputInterface::RES_PAL_BG, true), 0);  // no video: 0
    EXPECT_EQ(job.getVideoStatus(), 0);
    // The fake gets the job as well, so it can note the state of the processing flag in the middle
    // of the change.
    job.giveVideo(new FakeVideo(calls, &job));
    EXPECT_EQ(job.changeScreenResolution(KvQSTBOutputInterface::RES_PAL_BG, true), 7);
    // The flag is on after the change, while the log below has "processing 0" from inside it: the
    // job keeps video provider events off as long as the resolution changes.
    EXPECT_TRUE(job.getVpEventProcessingStatus());
    // Called without the second argument: the log shows that scaling then passes 1 and the aspect
    // ratio passes 0.
    job.changeAutoScale(KvQSTBOutputInterface::VIDEO_MODE_FIT);
    job.changeAspectRatio(KvQSTBOutputInterface::RATIO_4_3);
    EXPECT_EQ(job.getVideoStatus(), 15);
    EXPECT_EQ(calls, (std::vector<std::string>{"resolution 15 1 processing 0", "scale 4 1", "aspect 2 0"}));
}

// restartCurrentAudio answers 0 also when it does nothing, so the log of calls is what tells the
// cases apart.
TEST_F(JobBase, AudioRestartOnlyForTheJobShowingTheChannel) {
    std::vector<std::string> calls;
    TestJob playback(Cmd::StartVideo, dfb_);
    playback.giveVideo(new FakeVideo(calls));
    COrmelStbShowChannelData request;
    request.setChannel(5);
    request.setAudioPID(301);
    request.setAudioCaPID(17);
    // A playback job is turned away by its kind, before channels matter.
    EXPECT_EQ(playback.restartCurrentAudio(&request), 0);
    EXPECT_TRUE(calls.empty());

    TestJob live(Cmd::ShowChannel, dfb_);
    live.giveVideo(new FakeVideo(calls));
    COrmelStbShowChannelData started;
    started.setChannel(4);
    live.storeParams(&started, nullptr);
    // The job shows channel 4 and the request is for 5, so the sound is left as it is.
    EXPECT_EQ(live.restartCurrentAudio(&request), 0);  // another channel
    EXPECT_TRUE(calls.empty());
    started.setChannel(5);
    started.setJobID(12);
    // This tuner is the 0 in "audio 0 301" below.
    started.setTuner(0);
    live.storeParams(&started, nullptr);
    EXPECT_EQ(live.getJobID(), 12);
    EXPECT_EQ(live.getTuner(), 0);
    EXPECT_EQ(live.restartCurrentAudio(&request), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"audio 0 301"}));
    // The stored record had no audio PIDs set, so 301 and 17 were taken over from the request.
    EXPECT_EQ(live.getCommandData()->getAudioPID(), 301);
    EXPECT_EQ(live.getCommandData()->getAudioCaPID(), 17);
}

TEST_F(JobBase, StateOfANewJob) {
    TestJob job(Cmd::StartRecord, dfb_);
    EXPECT_EQ(job.getJobStatus(), COrmelStbJob::JOB_STOPPED);
    // -1 stands for no tuner; 0 is a real one.
    EXPECT_EQ(job.getTuner(), -1);
    EXPECT_TRUE(job.isSivraInvolved());
    // The kind of a job follows from the command given to its constructor.
    EXPECT_TRUE(job.isRecordJob());
    EXPECT_FALSE(job.isTVJob());
    EXPECT_TRUE(job.isEventThreadStopped());
    COrmelStbServiceParams params;
    params.setVideoPID(101);
    job.setServiceParams(&params);
    // Null is ignored and does not clear the parameters: video PID 101 is still there afterwards.
    job.setServiceParams(nullptr);
    EXPECT_EQ(job.getServiceParams()->getVideoPID(), 101);
}

// These tests need a running core, since scanning and notices go from the job through it to the
// tuner layer and the GUI.
class JobInCore : public stb::test::BoxRootTest {
protected:
    void SetUp() override {
        BoxRootTest::SetUp();
        stb::coretest::layBox();
        ASSERT_EQ(harness.start(), 0);
    }
    void TearDown() override {
        // The core stops before the box it runs on is taken down.
        harness.stop();
        BoxRootTest::TearDown();
    }
    stb::coretest::CoreHarness harness;
};

TEST_F(JobInCore, ScanningFollowsTheJobsTuner) {
    TestJob job(Cmd::ShowChannel, harness.dfb());
    job.setTuner(0);
    job.startSIvraScan();
    job.stopSIvraScan();
    job.restartSIvraScan();
    // The prefix "dvb." gathers the tuner layer's calls in their order, including the dvb.create
    // from the core's start.
    EXPECT_EQ(harness.fakes().callsOf("dvb."), (std::vector<std::string>{"dvb.create", "dvb.startSIvraScan 0",
                                                                          "dvb.stopSIvraScan 0",
                                                                          "dvb.restartSIvraScan 0"}));
    // A job that is not involved keeps its tuner, yet its requests to scan no longer reach the
    // tuner layer.
    job.notInvolved();
    harness.fakes().clearCalls();
    job.startSIvraScan();
    job.restartSIvraScan();
    EXPECT_TRUE(harness.fakes().calls().empty());
}

TEST_F(JobInCore, NotifyQtRaisesANoticeUnlessTheCoreStops) {
    TestJob job(Cmd::StartRecord, harness.dfb());
    EXPECT_EQ(job.notifyQt(33, O_STB_JOB_STOPPED), 0);
    ASSERT_TRUE(harness.awaitNotices(1));
    EXPECT_EQ(harness.notices()[0].getImmediate(), O_STB_JOB_STOPPED);
    EXPECT_EQ(harness.notices()[0].getJobID(), 33);

    // -1 tells a hook that never ran from one that counted no new command.
    int queued = -1;
    harness.fakes().onStopAllJobs = [&] {
        // Counts the command objects alive before and after the call; a notice raised here would
        // add one.
        const int before = COrmelStbCommand::liveCommands();
        job.notifyQt(34, O_STB_JOB_STOPPED);
        queued = COrmelStbCommand::liveCommands() - before;
    };
    // Stopped here and not left to TearDown, because the hook uses locals of this test.
    harness.stop();
    EXPECT_EQ(queued, 0);
}

}  // namespace
