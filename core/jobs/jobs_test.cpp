// Each job's paths in the running core over the recording fakes: start, pause, resume,
// seek, speed, position, stop and end of file, the codes and notices they give, and what
// each gives when the wrapper or the video control fails.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "clock/clock.h"
#include "jobs_fixture.h"
#include "ormelDFBOutputInfo.h"
#include "ormelStbFakes.h"
#include "ormelStbResolution.h"
#include "ormelVideoProvider.h"
#include "ormelStbInterfaceImpl.h"
#include "ormelStbMediaJob.h"
#include "ormelStbRecordJob.h"
#include "ormelStbTVJob.h"
#include "testing/subprocess.h"

namespace {

using stb::coretest::waitUntil;

// The box clock runs with real time and jumps forward when the test says, so the core's
// own sleeps go on while a job's clock can be moved by minutes.
class JumpingClock : public stb::clock::Clock {
public:
    using Duration = stb::clock::Duration;
    Duration monotonic() const override {
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start_) +
               Duration(offset_.load());
    }
    stb::clock::WallTime wall() const override {
        return std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                      Duration(offset_.load()));
    }
    void setWall(stb::clock::WallTime) override {}
    std::cv_status waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             Duration deadline) override {
        const Duration left = deadline - monotonic();
        if (left <= Duration(0)) return std::cv_status::timeout;
        cv.wait_for(lock, std::min<Duration>(left, std::chrono::milliseconds(2)));
        return monotonic() >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
    }
    void advance(Duration d) { offset_.fetch_add(d.count()); }

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<int64_t> offset_{0};
};

class InstalledClock {
public:
    InstalledClock() : clock_(std::make_shared<JumpingClock>()) { previous_ = stb::clock::setClock(clock_); }
    ~InstalledClock() {
        stb::clock::setClock(previous_);
        kept().push_back(clock_);  // threads in a wait on it leave it by themselves
    }
    void advance(std::chrono::milliseconds d) { clock_->advance(d); }
    // Seconds of real time since the mark, rounded up: how far a reading may run ahead.
    int slackSince(stb::clock::Duration mark) const {
        return int(std::chrono::duration_cast<std::chrono::seconds>(clock_->monotonic() - mark).count()) + 1;
    }
    stb::clock::Duration now() const { return clock_->monotonic(); }

private:
    static std::vector<std::shared_ptr<stb::clock::Clock>>& kept() {
        static std::vector<std::shared_ptr<stb::clock::Clock>> k;
        return k;
    }
    std::shared_ptr<JumpingClock> clock_;
    std::shared_ptr<stb::clock::Clock> previous_;
};

// --- Live TV ----------------------------------------------------------------------------

TEST_F(JobsInCore, LiveTvStopsDecodingWhenTheSignalGoesAndRestartsItWithTheSameStreams) {
    COrmelStbShowChannelData r = channel(5);
    ASSERT_EQ(code(ask(Cmd::ShowChannel, &r)), 0);
    harness.controller()->postInternalEvent(O_STB_FRONTEND_LOCK_LOST, nullptr);
    ASSERT_TRUE(waitCalls("pelko.stopCurrentlyRunningVideo", 1));
    harness.controller()->postInternalEvent(O_STB_FRONTEND_LOCK_GOOD, nullptr);
    ASSERT_TRUE(waitCalls("pelko.restartCurrentlyRunningVideo", 1));
    EXPECT_EQ(fakes().callsOf("pelko.restartCurrentlyRunningVideo"),
              std::vector<std::string>{"pelko.restartCurrentlyRunningVideo 0 101 102"});
    EXPECT_FALSE(fakes().called("video.showChannelPelko 5") && count("video.showChannelPelko") > 1) << "no re-tune";
}

TEST_F(JobsInCore, TheFirstLivePictureIsShownOnceTheDecoderHasAStream) {
    fakes().setValue("video.processVideoStreamChange", 1);
    fakes().setValue("pelko.pelkoIsStreamPresent", 1);
    COrmelStbShowChannelData r = channel(5);
    ASSERT_EQ(code(ask(Cmd::ShowChannel, &r)), 0);
    EXPECT_FALSE(COrmelStbPelkoWrapperInterface::firstVideoStarted.load());
    harness.controller()->postInternalEvent(O_STB_VIDEO_STARTED, nullptr);
    ASSERT_TRUE(waitUntil([] { return COrmelStbPelkoWrapperInterface::firstVideoStarted.load(); }));
    ASSERT_TRUE(waitCalls("pelko.pelkoVideoShowDevice", 1));
    EXPECT_TRUE(fakes().called("pelko.pelkoClearMainScreen"));
}

// The decoders that a start or a channel change sets going may report their first picture
// before the start or change is done (a loaded machine is slow to finish it): the news is
// kept, and the first picture is shown once the start or change is done.
TEST_F(JobsInCore, ADecoderStartReportedBeforeTheStartOrChangeIsDoneIsKept) {
    fakes().setValue("video.processVideoStreamChange", 1);
    fakes().setValue("pelko.pelkoIsStreamPresent", 1);
    struct Moment {
        const char* what;
        int channel;
        const char* call;  // where the start or change is held
    };
    for (const Moment m : {Moment{"the start", 5, "video.showChannelPelko"},
                           Moment{"a channel change", 6, "video.restartCurrent"}}) {
        SCOPED_TRACE(m.what);
        COrmelStbPelkoWrapperInterface::firstVideoStarted.store(false);
        // The video control forgets the stream before it starts new decoders.
        COrmelStbVideoInterface* listed = harness.controller()->getTVjobVideoManager();
        if (listed) listed->videoStarted(false);
        fakes().clearCalls();
        fakes().block(m.call);
        COrmelStbShowChannelData r = channel(m.channel);
        const int32_t id = harness.post(Cmd::ShowChannel, &r);
        const bool entered = fakes().waitEntered(m.call, stb::coretest::kHangMs);
        if (entered) harness.controller()->postInternalEvent(O_STB_VIDEO_STARTED, nullptr);
        // A change's job is listed: its video control hears of the start meanwhile.
        const bool heard = !entered || !listed || waitUntil([&] { return listed->isVideoStarted(); });
        fakes().release(m.call);
        ASSERT_TRUE(entered);
        EXPECT_TRUE(heard) << "the start was dropped during the change";
        ASSERT_EQ(code(harness.awaitReply(id)), 0);
        EXPECT_TRUE(waitUntil([] { return COrmelStbPelkoWrapperInterface::firstVideoStarted.load(); }))
            << "the first picture was never shown";
        EXPECT_TRUE(waitCalls("pelko.pelkoVideoShowDevice", 1));
    }
}

// Every job whose start sets decoders or a player going hears their news of the start
// that comes before the start is done, also when the start sets the job running while its
// event thread looks at the news: live TV started again with a new record (a main picture
// of higher priority takes the tuner of the second window's job), the playback of a
// recording, the time-shift of live TV (not listed yet) and the music. Dropped, it never
// came again: no picture placed, no clock of the music's sound.
TEST_F(JobsInCore, ADecoderStartReportedWhileTheManagerStartsAJobIsKept) {
    fakes().setValue("video.processVideoStreamChange", 1);
    fakes().setValue("pelko.pelkoIsStreamPresent", 1);
    fakes().setValue("db.freq.9", 522000000);
    layRecording("/media/disk/show");
    writeBoxFile("/media/disk/song.mp3", std::string(16000, '\0'));
    COrmelStbJob* secondWindow = nullptr;
    struct Case {
        const char* what;
        std::function<void()> before;
        Cmd::Command command;
        COrmelStbShowChannelData record;
        const char* call;  // where the start is held
        int32_t news;
        std::function<bool(COrmelStbJob*)> heard;
    };
    auto videoStarted = [](COrmelStbJob* job) { return job->getJobVideo() && job->getJobVideo()->isVideoStarted(); };
    COrmelStbShowChannelData mainPicture = channel(9, 0, 0);
    mainPicture.setPriority(2);
    const Case cases[] = {
        {"live TV started again with a new record",
         [&] {
             COrmelStbShowChannelData window = channel(5, 1, 0);
             const Answer shown = ask(Cmd::ShowChannel, &window);
             ASSERT_EQ(code(shown), 0);
             secondWindow = jobs()->findJobByID(shown.record.getJobID());
         },
         Cmd::ShowChannel, mainPicture, "video.showChannelPelko", O_STB_VIDEO_STARTED,
         [&](COrmelStbJob* job) {
             return videoStarted(job) && COrmelStbPelkoWrapperInterface::firstVideoStarted.load();
         }},
        {"the playback of a recording", [] {}, Cmd::StartVideo, file("/media/disk", "show.ts"),
         "pelko.pelkoStartPlaybackRecording", O_STB_VIDEO_STARTED,
         [&](COrmelStbJob* job) { return videoStarted(job) && fakes().called("pelko.setLastVideoPosition 0"); }},
        {"the time-shift of live TV",
         [&] {
             COrmelStbShowChannelData live = channel(5);
             ASSERT_EQ(code(ask(Cmd::ShowChannel, &live)), 0);
         },
         Cmd::StartTimeShift, file("/media/disk", "shift.ts"), "pelko.pelkoStartPlaybackTimeshift", O_STB_VIDEO_STARTED,
         [&](COrmelStbJob* job) { return videoStarted(job) && fakes().called("pelko.setLastVideoPosition 0"); }},
        {"the music", [] {}, Cmd::StartMediaJob, file("/media/disk", "song.mp3", KvQSTBOutputInterface::MEDIA_TYPE_MP3),
         "pelko.pelkoStartMediaPlayback", O_STB_MEDIA_AUDIO_STARTED,
         [](COrmelStbJob* job) { return static_cast<COrmelStbMediaJob*>(job)->isAudioStarted(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        COrmelStbPelkoWrapperInterface::firstVideoStarted.store(false);
        secondWindow = nullptr;
        c.before();
        if (HasFatalFailure()) return;
        fakes().clearCalls();
        fakes().block(c.call);
        COrmelStbShowChannelData r = c.record;
        const int32_t id = harness.post(c.command, &r);
        const bool entered = fakes().waitEntered(c.call, stb::coretest::kHangMs);
        if (entered) harness.controller()->postInternalEvent(c.news, nullptr);
        fakes().release(c.call);
        ASSERT_TRUE(entered);
        ASSERT_EQ(code(harness.awaitReply(id)), 0);
        COrmelStbJob* job = jobs()->findJobByID(id);
        ASSERT_NE(job, nullptr);
        if (secondWindow) {
            EXPECT_EQ(job, secondWindow) << "the job was not started again";
        }
        EXPECT_TRUE(waitUntil([&] { return c.heard(job); })) << "the news of the start was dropped";
        COrmelStbShowChannelData stop = byID(id);
        EXPECT_EQ(code(ask(Cmd::Stop, &stop)), 0);
        // Live TV that a time-shift paused plays again: it goes too, for the next case.
        if (COrmelStbJob* live = jobs()->findJobByDestination(COrmelStbShowChannelData::DEST_MAIN)) {
            COrmelStbShowChannelData end = byID(live->getJobID());
            EXPECT_EQ(code(ask(Cmd::Stop, &end)), 0);
        }
        EXPECT_EQ(jobs()->countJobs(), 0);
    }
}

// A channel change cuts the placing of the last stream's picture short and waits for the
// event thread before it starts the new decoders: the thread then leaves the cut placing
// as it is (applying the old position again would cost two vertical syncs, long enough
// for the new stream's first picture to pass by).
TEST_F(JobsInCore, AChannelChangeThatCutsThePlacingShortIsNotHeldUpByTheOldPosition) {
    fakes().setValue("video.processVideoStreamChange", 1);
    fakes().setValue("pelko.pelkoIsStreamPresent", 1);
    COrmelStbShowChannelData r = channel(5);
    const Answer started = ask(Cmd::ShowChannel, &r);
    ASSERT_EQ(code(started), 0);
    harness.controller()->postInternalEvent(O_STB_VIDEO_STARTED, nullptr);
    ASSERT_TRUE(waitUntil([] { return COrmelStbPelkoWrapperInterface::firstVideoStarted.load(); }));
    ASSERT_TRUE(waitCalls("pelko.pelkoVideoShowDevice", 1));

    // The stream changes size: the event thread places its picture anew, and is held in
    // the placing until the channel change is under way.
    auto* tv = dynamic_cast<COrmelStbTVJob*>(jobs()->findJobByID(started.record.getJobID()));
    ASSERT_NE(tv, nullptr);
    fakes().setValue("pelko.haveStreamAttributesChanged", 1);
    fakes().setValue("video.processVideoStreamChange", 0);  // cut short
    fakes().block("video.processVideoStreamChange");
    harness.controller()->postInternalEvent(O_STB_VIDEO_STREAM_CHANGE, nullptr);
    ASSERT_TRUE(fakes().waitEntered("video.processVideoStreamChange", stb::coretest::kHangMs));
    fakes().clearCalls();
    COrmelStbShowChannelData next = channel(6);
    const int32_t change = harness.post(Cmd::ShowChannel, &next);
    const bool waiting = waitUntil([&] { return tv->isChannelChange(); });
    fakes().release("video.processVideoStreamChange");
    ASSERT_TRUE(waiting) << "the channel change did not begin";
    EXPECT_EQ(code(harness.awaitReply(change)), 0);
    // The new stream's start comes first; only its own placing may follow.
    const int restarted = fakes().indexOf("video.restartCurrent 6");
    ASSERT_GE(restarted, 0);
    const int position = fakes().indexOf("pelko.setLastVideoPosition");
    EXPECT_TRUE(position < 0 || position > restarted) << "the cut placing was applied again before the new stream";
}

// A start or a channel change filters the new service's video before it waits for the
// job's event thread (which may be placing the last stream's picture for a while): on
// another multiplex the lock comes meanwhile, and with it the first picture the air sends.
// What was filtered so is let go once the change is done, also when it failed or threw.
TEST_F(JobsInCore, TheNewVideoIsFilteredBeforeTheChangeWaitsForTheEventThreadAndLetGoAfterIt) {
    fakes().setValue("video.processVideoStreamChange", 1);
    fakes().setValue("pelko.pelkoIsStreamPresent", 1);
    COrmelStbShowChannelData r = channel(5);
    const Answer started = ask(Cmd::ShowChannel, &r);
    ASSERT_EQ(code(started), 0);
    {
        const int prepared = fakes().indexOf("video.prepareChannelVideo 5");
        const int shown = fakes().indexOf("video.showChannelPelko 5");
        const int dropped = fakes().indexOf("video.dropPreparedVideo");
        ASSERT_GE(prepared, 0) << "the start filtered nothing ahead";
        EXPECT_LT(prepared, shown);
        EXPECT_GT(dropped, shown);
    }
    harness.controller()->postInternalEvent(O_STB_VIDEO_STARTED, nullptr);
    ASSERT_TRUE(waitUntil([] { return COrmelStbPelkoWrapperInterface::firstVideoStarted.load(); }));
    auto* tv = dynamic_cast<COrmelStbTVJob*>(jobs()->findJobByID(started.record.getJobID()));
    ASSERT_NE(tv, nullptr);
    struct Change {
        const char* what;
        int channel;
        int32_t result;
        bool throws;
    };
    // The failing change last: its job is given up.
    for (const Change c : {Change{"a change that starts", 6, 0, false}, Change{"a change that throws", 7, 125, true},
                           Change{"a change that fails", 8, O_STB_TUNE_FAILED, false}}) {
        SCOPED_TRACE(c.what);
        fakes().setValue("video.restartCurrent", c.throws ? 0 : c.result);
        fakes().setThrow("video.restartCurrent", c.throws ? stb::coretest::FakeState::Throw::CoreException
                                                   : stb::coretest::FakeState::Throw::None,
                         c.result);
        // The event thread is held placing a picture anew.
        fakes().setValue("pelko.haveStreamAttributesChanged", 1);
        fakes().setValue("video.processVideoStreamChange", 0);
        fakes().block("video.processVideoStreamChange");
        harness.controller()->postInternalEvent(O_STB_VIDEO_STREAM_CHANGE, nullptr);
        ASSERT_TRUE(fakes().waitEntered("video.processVideoStreamChange", stb::coretest::kHangMs));
        fakes().clearCalls();
        COrmelStbShowChannelData next = channel(c.channel);
        const int32_t change = harness.post(Cmd::ShowChannel, &next);
        const std::string prepare = "video.prepareChannelVideo " + std::to_string(c.channel);
        const bool preparedMeanwhile = waitCalls(prepare, 1);
        fakes().release("video.processVideoStreamChange");
        EXPECT_TRUE(preparedMeanwhile) << "nothing filtered while the event thread was busy";
        EXPECT_EQ(code(harness.awaitReply(change)), c.result);
        const int prepared = fakes().indexOf(prepare);
        const int restarted = fakes().indexOf("video.restartCurrent " + std::to_string(c.channel));
        const int dropped = fakes().indexOf("video.dropPreparedVideo");
        ASSERT_GE(restarted, 0);
        EXPECT_LT(prepared, restarted);
        EXPECT_GT(dropped, restarted) << "the filter made ahead was not let go";
    }
}

// Decoders that keep failing are restarted with growing waits, then given up with a
// notice instead of being restarted for ever; a regained signal starts afresh.
TEST_F(JobsInCore, DecoderRestartsBackOffAndGiveUpWithANotice) {
    COrmelStbShowChannelData r = channel(5);
    const Answer started = ask(Cmd::ShowChannel, &r);
    ASSERT_EQ(code(started), 0);
    InstalledClock clock;
    COrmelStb* stb = harness.controller();
    const std::string restart = "pelko.restartCurrentlyRunningVideo";

    stb->postInternalEvent(O_STB_DECODER_FATAL_ERROR, nullptr);
    ASSERT_TRUE(waitCalls(restart, 1)) << "the first restart comes at once";
    const auto firstDone = clock.now();
    stb->postInternalEvent(O_STB_AV_RESTART_REQUEST, nullptr);
    stb->postInternalEvent(O_STB_AV_RESTART_REQUEST, nullptr);  // joins the one waiting
    usleep(200000);  // passes of the event loop
    if (clock.now() - firstDone < COrmelStbTVJob::kFirstRestartBackoff) {
        EXPECT_EQ(count(restart), 1) << "the second waits for its back-off";
    }
    clock.advance(COrmelStbTVJob::kFirstRestartBackoff);
    ASSERT_TRUE(waitCalls(restart, 2));
    for (int n = 3; n <= COrmelStbTVJob::kMaxDecoderRestarts; ++n) {
        stb->postInternalEvent(O_STB_DECODER_FATAL_ERROR, nullptr);
        clock.advance(COrmelStbTVJob::kLongestRestartBackoff);
        ASSERT_TRUE(waitCalls(restart, n)) << n;
    }
    stb->postInternalEvent(O_STB_DECODER_FATAL_ERROR, nullptr);
    ASSERT_TRUE(harness.awaitNotices(1));
    EXPECT_EQ(harness.noticeCodes(), std::vector<int>{O_STB_DECODER_FATAL_ERROR});
    stb->postInternalEvent(O_STB_DECODER_FATAL_ERROR, nullptr);
    clock.advance(COrmelStbTVJob::kLongestRestartBackoff);
    usleep(200000);
    EXPECT_EQ(count(restart), COrmelStbTVJob::kMaxDecoderRestarts) << "given up";
    EXPECT_GE(count("pelko.stopCurrentlyRunningVideo"), COrmelStbTVJob::kMaxDecoderRestarts + 1);
    EXPECT_EQ(noticesOf(O_STB_DECODER_FATAL_ERROR), 1);

    stb->postInternalEvent(O_STB_FRONTEND_LOCK_GOOD, nullptr);
    ASSERT_TRUE(waitCalls(restart, COrmelStbTVJob::kMaxDecoderRestarts + 1));
    stb->postInternalEvent(O_STB_DECODER_FATAL_ERROR, nullptr);
    ASSERT_TRUE(waitCalls(restart, COrmelStbTVJob::kMaxDecoderRestarts + 2)) << "a fresh count";
}

// --- Recording --------------------------------------------------------------------------

TEST_F(JobsInCore, RecordingNamesArePlainNamesInDirectoriesUnderTheMediaRoot) {
    ::mkdir(hostPath("/media/disk/sub").c_str(), 0755);
    ::mkdir(hostPath("/media/diskette").c_str(), 0755);
    ::mkdir(hostPath("/media/automount_info").c_str(), 0755);
    ::mkdir(hostPath("/tmp/outside").c_str(), 0755);
    ASSERT_EQ(::symlink(hostPath("/tmp/outside").c_str(), hostPath("/media/disk/link").c_str()), 0);
    ASSERT_EQ(::symlink(hostPath("/tmp/outside/x.ts").c_str(), hostPath("/media/disk/leak.ts").c_str()), 0);
    writeBoxFile("/tmp/outside/x.ts", "x");
    // Further disks of the automounter beside the root; one is a link to elsewhere.
    ::mkdir(hostPath("/media/disk1").c_str(), 0755);
    ASSERT_EQ(::symlink(hostPath("/tmp/outside").c_str(), hostPath("/media/disk2").c_str()), 0);
    ::mkdir(hostPath("/media/other").c_str(), 0755);
    ASSERT_EQ(::symlink(hostPath("/tmp/outside/x.ts").c_str(), hostPath("/media/disk1/leak.ts").c_str()), 0);
    const std::string longName = std::string(300, 'a') + ".ts";
    struct Case {
        const char* directory;
        const char* name;
        int expected;
        const char* base;  // what the recording is started on
    } const cases[] = {
        {"/media/disk", "show.ts", 0, "/media/disk/show"},
        {"/media/disk", "a.b.ts", 0, "/media/disk/a.b"},
        {"/media/disk/sub", "show.ts", 0, "/media/disk/sub/show"},
        {"/media/diskette", "show.ts", O_STB_BAD_PARAMETER, nullptr},
        {"/media/automount_info", "show.ts", O_STB_BAD_PARAMETER, nullptr},
        {"/media/disk1/../disk7", "show.ts", O_STB_BAD_PARAMETER, nullptr},
        {"/media/disk", "show", O_STB_BAD_PARAMETER, nullptr},
        {"/media/disk", "show.TS", O_STB_BAD_PARAMETER, nullptr},
        {"/media/disk", "show.mpg", O_STB_BAD_PARAMETER, nullptr},
        {"/media/disk", "../show.ts", O_STB_BAD_PARAMETER, nullptr},
        {"/media/disk", "sub/show.ts", O_STB_BAD_PARAMETER, nullptr},
        {"/media/disk", "..", O_STB_BAD_PARAMETER, nullptr},
        {"/media/disk/../../tmp", "show.ts", O_STB_BAD_PARAMETER, nullptr},
        {"/tmp", "show.ts", O_STB_BAD_PARAMETER, nullptr},
        {"/media/disk/link", "show.ts", O_STB_BAD_PARAMETER, nullptr},
        {"/media/disk", "leak.ts", O_STB_BAD_PARAMETER, nullptr},
        {"/media/disk/missing", "show.ts", O_STB_BAD_PARAMETER, nullptr},
        {"/media/disk", longName.c_str(), O_STB_BAD_PARAMETER, nullptr},
        {"/media/disk1", "show.ts", 0, "/media/disk1/show"},
        {"/media/disk1", "leak.ts", O_STB_BAD_PARAMETER, nullptr},
        {"/media/disk2", "show.ts", O_STB_BAD_PARAMETER, nullptr},
        {"/media/other", "show.ts", O_STB_BAD_PARAMETER, nullptr},
        {"/media", "show.ts", O_STB_BAD_PARAMETER, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.directory) + " " + c.name);
        fakes().clearCalls();
        COrmelStbShowChannelData rec = file(c.directory, c.name);
        const Answer a = ask(Cmd::StartRecord, &rec);
        EXPECT_EQ(code(a), c.expected);
        if (c.base) {
            EXPECT_EQ(fakes().callsOf("pelko.pelkoStartRecording").at(0).find(std::string(" ") + c.base + " "),
                      std::string("pelko.pelkoStartRecording").size());
            EXPECT_FALSE(readBoxFile(std::string(c.base) + ".pid").empty());
            COrmelStbShowChannelData stop = byID(a.record.getJobID());
            EXPECT_EQ(code(ask(Cmd::Stop, &stop)), 0);
        } else {
            EXPECT_FALSE(fakes().called("pelko.pelkoStartRecording"));
        }
    }
    EXPECT_TRUE(readBoxFile("/tmp/outside/x.pid").empty());
}

TEST_F(JobsInCore, StoppingARecordingTwiceStopsItOnceAndSaysSoOnce) {
    COrmelStbRecordJob job(Cmd::StartRecord);
    job.setJobID(77);
    COrmelStbShowChannelData rec = file("/media/disk", "show.ts");
    ASSERT_EQ(job.process(&rec, job.getServiceParams()), 0);
    EXPECT_EQ(job.stop(), 0);
    EXPECT_EQ(job.stop(), 0);
    ASSERT_TRUE(harness.awaitNotices(1));
    ASSERT_TRUE(harness.sync());
    EXPECT_EQ(harness.noticeCodes(), std::vector<int>{O_STB_JOB_STOPPED});
    EXPECT_EQ(count("pelko.pelkoStopRecording"), 1);
}

// Live TV whose video control has the real picture geometry (the rest recorded as ever).
class GeometryJobVideo : public stb::coretest::FakeJobVideo {
public:
    explicit GeometryJobVideo(stb::coretest::FakeState& s) : FakeJobVideo(s) {}
    COrmelVideoProvider* getVideoProvider() override { return &provider_; }

private:
    outputInfo info_ = [] {
        outputInfo i{};
        i.currentResolutionIndex = COrmelStbResolution::kNoRow;
        return i;
    }();
    COrmelVideoProvider provider_{&info_, nullptr, nullptr};
};

// The picture glides to a new size in steps, a pause each; meanwhile the GUI's queries of
// the jobs are answered (the glide does not hold the job list).
TEST_F(JobsInCore, TheGuiIsAnsweredWhileThePictureGlidesToItsNewSize) {
    stb::coretest::FakeState* state = &fakes();
    harness.adjustParts([state](COrmelStbParts& parts) {
        parts.jobVideo = [state] { return new GeometryJobVideo(*state); };
    });
    COrmelStbShowChannelData live = channel(5);
    const Answer tv = ask(Cmd::ShowChannel, &live);
    ASSERT_EQ(code(tv), 0);
    const int32_t id = tv.record.getJobID();
    COrmelVideoProvider* provider = jobs()->findJobByID(id)->getVideoProvider();
    ASSERT_NE(provider, nullptr);
    provider->setVideoStreamStarted(true);
    DFBStreamDescription d{};
    d.video.width = 720;
    d.video.height = 576;
    d.video.aspect = 4.0 / 3.0;
    provider->setStreamDescription(&d);
    bool changed = false;
    ASSERT_EQ(provider->changeOutputDimensions(changed), 0);  // placed at once the first time
    ASSERT_TRUE(changed);
    const ormel::video::Rect small = provider->lastSource();
    d.video.width = 1920;
    d.video.height = 1080;
    d.video.aspect = 16.0 / 9.0;
    provider->setStreamDescription(&d);

    // The glide's pauses wait on a clock that moves only when told.
    auto clock = std::make_shared<stb::clock::ManualClock>();
    const auto previous = stb::clock::setClock(clock);
    const auto waitsBefore = clock->waits();
    ASSERT_EQ(harness.controller()->messageToPostOffice(O_STB_SET_DIMENSIONS, 0), 0);
    const bool gliding = waitUntil([&] { return clock->waits() > waitsBefore; });
    EXPECT_TRUE(gliding) << "no glide began";
    auto answered = std::async(std::launch::async, [&] {
        int32_t toStart = 0, toEnd = 0;
        harness.core()->getMediaPosition(id, toStart, toEnd);
        return true;
    });
    EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(stb::coretest::kHangMs)), std::future_status::ready)
        << "the query waited for the glide";
    EXPECT_EQ(provider->lastSource(), small) << "the glide is still under way";
    // Let the glide end: its steps move the source first, then the destination, each step
    // after its pause; the clock moves on until the core answers again.
    std::atomic<bool> glideOver{false};
    std::thread mover([&] {
        while (!glideOver.load()) {
            clock->advance(std::chrono::milliseconds(15));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_TRUE(waitUntil([&] { return provider->lastSource() != small; }));
    const bool synced = harness.sync();
    glideOver.store(true);
    mover.join();
    ASSERT_TRUE(synced);
    answered.wait();
    // Threads of the core in a wait on the manual clock leave it, and it stays for them.
    clock->advance(std::chrono::hours(1));
    stb::clock::setClock(previous);
    static std::vector<std::shared_ptr<stb::clock::Clock>> kept;
    kept.push_back(clock);
}

// --- Playback of a recording -----------------------------------------------------------

TEST_F(JobsInCore, PlaybackPausesResumesSeeksChangesSpeedAndStopsWithoutAJobStoppedNotice) {
    layRecording("/media/disk/show");
    COrmelStbShowChannelData play = file("/media/disk", "show.ts");
    const Answer started = ask(Cmd::StartVideo, &play);
    ASSERT_EQ(code(started), 0);
    const int32_t id = started.record.getJobID();
    EXPECT_EQ(fakes().callsOf("pelko.pelkoWatchFromDvr"), std::vector<std::string>{"pelko.pelkoWatchFromDvr 101 0"});
    EXPECT_EQ(fakes().callsOf("pelko.pelkoStartPlaybackRecording"),
              std::vector<std::string>{"pelko.pelkoStartPlaybackRecording 0 /media/disk/show " + std::to_string(id)});

    fakes().setValue("pelko.position", 100);
    fakes().setValue("pelko.remaining", 50);
    int32_t toStart = -1, toEnd = -1;
    EXPECT_EQ(harness.core()->getMediaPosition(id, toStart, toEnd), 0);
    EXPECT_EQ(toStart, 100);
    EXPECT_EQ(toEnd, 50);

    // While playing, small seek values are speeds.
    struct Seek {
        bool paused;
        int32_t value;
        const char* call;
    } const seeks[] = {
        {false, 2, "pelko.pelkoPlaySetSpeed 7 2000"},
        {false, -4, "pelko.pelkoPlaySetSpeed 7 -4000"},
        // Factors whose thousandths pass 32 bits: the largest is asked (and refused), never
        // the slow speed forward or backward (704) they would wrap round to.
        {false, 4294968, "pelko.pelkoPlaySetSpeed 7 2147483647"},
        {false, -4294968, "pelko.pelkoPlaySetSpeed 7 -2147483648"},
        {false, -1, "pelko.pelkoPlaySetTime 7 0"},
        {false, COrmelStbPlaybackJob::kSeekToEnd, "pelko.pelkoPlaySetTime 7 -147"},
        {true, 30, "pelko.pelkoPlaySetTime 7 130"},
        {true, -200, "pelko.pelkoPlaySetTime 7 0"},
        {true, 80, "pelko.pelkoPlaySetTime 7 -147"},
    };
    bool paused = false;
    for (const Seek& s : seeks) {
        SCOPED_TRACE(s.call);
        if (s.paused != paused) {
            COrmelStbShowChannelData p = byID(id);
            ASSERT_EQ(code(ask(s.paused ? Cmd::Pause : Cmd::Resume, &p)), 0);
            EXPECT_EQ(count(s.paused ? "sound.setSoundVolumeDown" : "sound.setCurrentSoundVolume"), 1);
            paused = s.paused;
        }
        fakes().clearCalls();
        COrmelStbShowChannelData seek = byID(id, s.value);
        EXPECT_EQ(code(ask(Cmd::Seek, &seek)), 0);
        const auto calls = fakes().callsOf("pelko.pelkoPlaySet");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], s.call);
    }

    // The end of the file is the engine's notice; the GUI then stops the job.
    harness.controller()->messageToPostOffice(O_STB_JOB_PLAYBACK_END_OF_FILE, id);
    ASSERT_TRUE(harness.awaitNotices(1));
    COrmelStbShowChannelData stop = byID(id);
    EXPECT_EQ(code(ask(Cmd::Stop, &stop)), 0);
    EXPECT_EQ(count("pelko.pelkoStopPlayback 7"), 1);
    EXPECT_EQ(count("pelko.pelkoExitPVR 0"), 1);
    EXPECT_GE(count("sound.setCurrentSoundVolume"), 1) << "a paused playback gets its sound back";
    ASSERT_TRUE(harness.sync());
    EXPECT_EQ(harness.noticeCodes(), std::vector<int>{O_STB_JOB_PLAYBACK_END_OF_FILE});
}

// After a burst of dropped pictures the DirectFB manager turns the provider's events off and
// asks for a restart: the playback starts its decoders anew at its position and goes on
// at the speed it had (at normal speed, paused, or a trick speed).
TEST_F(JobsInCore, PlaybackRestartsItsDecodersAtItsPositionAndSpeedWhenAsked) {
    layRecording("/media/disk/show");
    COrmelStbShowChannelData play = file("/media/disk", "show.ts");
    const Answer started = ask(Cmd::StartVideo, &play);
    ASSERT_EQ(code(started), 0);
    const int32_t id = started.record.getJobID();
    fakes().setValue("pelko.position", 42);
    fakes().setValue("pelko.remaining", 100);
    struct Case {
        const char* what;
        Cmd::Command command;
        int32_t value;
        int request;
        std::vector<std::string> speedAfter;
    } const cases[] = {
        {"normal speed", Cmd::Resume, 0, O_STB_AV_RESTART_REQUEST, {}},
        {"x8", Cmd::Seek, 8, O_STB_AV_RESTART_REQUEST, {"pelko.pelkoPlaySetSpeed 7 8000"}},
        {"back x4", Cmd::Seek, -4, O_STB_DECODER_FATAL_ERROR, {"pelko.pelkoPlaySetSpeed 7 -4000"}},
        {"paused", Cmd::Pause, 0, O_STB_AV_RESTART_REQUEST, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        COrmelStbShowChannelData r = byID(id, c.value);
        ASSERT_EQ(code(ask(c.command, &r)), 0);
        fakes().clearCalls();
        harness.controller()->postInternalEvent(c.request, nullptr);
        ASSERT_TRUE(waitCalls("pelko.pelkoPlaySetTime", 1)) << "no restart";
        ASSERT_TRUE(harness.sync());
        EXPECT_EQ(fakes().callsOf("pelko.restartCurrentlyRunningVideo"),
                  std::vector<std::string>{"pelko.restartCurrentlyRunningVideo 0 101 102"});
        EXPECT_LT(fakes().indexOf("pelko.stopCurrentlyRunningVideo 0"),
                  fakes().indexOf("pelko.restartCurrentlyRunningVideo 0"));
        EXPECT_LT(fakes().indexOf("pelko.restartCurrentlyRunningVideo 0"), fakes().indexOf("pelko.pelkoPlaySetTime"));
        EXPECT_EQ(fakes().callsOf("pelko.pelkoPlaySetTime"), std::vector<std::string>{"pelko.pelkoPlaySetTime 7 42"});
        EXPECT_EQ(fakes().callsOf("pelko.pelkoPlaySetSpeed"), c.speedAfter);
    }
    COrmelStbShowChannelData stop = byID(id);
    EXPECT_EQ(code(ask(Cmd::Stop, &stop)), 0);
}

TEST_F(JobsInCore, APositionAskedOfAJobThatDoesNotRunSaysSo) {
    COrmelStbShowChannelData live = channel(5);
    const Answer tv = ask(Cmd::ShowChannel, &live);
    ASSERT_EQ(code(tv), 0);
    COrmelStbShowChannelData rec = file("/media/disk", "show.ts");
    ASSERT_EQ(code(ask(Cmd::StartRecord, &rec)), 0);  // pauses live TV
    int32_t toStart = 5, toEnd = 6;
    EXPECT_EQ(harness.core()->getMediaPosition(tv.record.getJobID(), toStart, toEnd), O_STB_BAD_PARAMETER);
    EXPECT_EQ(toStart, 0);
    EXPECT_EQ(toEnd, 0);
    toStart = 5;
    EXPECT_EQ(harness.core()->getMediaPosition(4242, toStart, toEnd), O_STB_BAD_PARAMETER);
    EXPECT_EQ(toStart, 0);
}

// A recording or time-shift of the channel on screen pauses live TV; when its start fails
// before it has a job (no tuner, the channel's lookup failing), live TV goes on as it was,
// never left paused without a picture. Live TV that a running recording paused stays
// paused when a second one is refused (its destination held).
TEST_F(JobsInCore, ARecordingOrTimeShiftThatCannotStartLeavesLiveTvAsItWas) {
    COrmelStbShowChannelData live = channel(5);
    const Answer tv = ask(Cmd::ShowChannel, &live);
    ASSERT_EQ(code(tv), 0);
    const int32_t tvID = tv.record.getJobID();
    struct Case {
        const char* what;
        Cmd::Command command;
        int expected;
        bool pausedBefore;
        std::function<void(COrmelStbShowChannelData&)> prepare;
        std::function<void()> undo;
    } cases[] = {
        {"no tuner for the time-shift", Cmd::StartTimeShift, O_STB_NO_TUNER, false,
         [&](COrmelStbShowChannelData& r) {
             r.setTuner(-1);
             fakes().setValue("dvb.getIdleTuner", -1);
         },
         [&] { fakes().setValue("dvb.getIdleTuner", 0); }},
        {"the channel's lookup failing", Cmd::StartRecord, O_STB_DATABASE_FAILURE, false,
         [&](COrmelStbShowChannelData&) { fakes().setValue("db.sqlGetFreqForChannel", O_STB_DATABASE_FAILURE); },
         [&] { fakes().setValue("db.sqlGetFreqForChannel", 0); }},
        {"a second recording while one runs", Cmd::StartRecord, O_STB_DESTINATION_BUSY, true,
         [&](COrmelStbShowChannelData&) {
             COrmelStbShowChannelData first = file("/media/disk", "first.ts");
             ASSERT_EQ(code(ask(Cmd::StartRecord, &first)), 0);
         },
         [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        COrmelStbShowChannelData rec = file("/media/disk", "show.ts");
        c.prepare(rec);
        const int resumed = count("video.resumeVideo");
        EXPECT_EQ(code(ask(c.command, &rec)), c.expected);
        c.undo();
        COrmelStbJob* after = jobs()->findJobByID(tvID);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->isPaused(), c.pausedBefore);
        EXPECT_EQ(count("video.resumeVideo"), resumed + (c.pausedBefore ? 0 : 1));
    }
}

// --- Time-shift -------------------------------------------------------------------------

TEST_F(JobsInCore, TimeShiftRecordsAndPlaysTheGrowingRecording) {
    COrmelStbShowChannelData live = channel(5);
    ASSERT_EQ(code(ask(Cmd::ShowChannel, &live)), 0);
    COrmelStbShowChannelData ts = file("/media/disk", "shift.ts");
    const Answer started = ask(Cmd::StartTimeShift, &ts);
    ASSERT_EQ(code(started), 0);
    const int32_t id = started.record.getJobID();
    EXPECT_LT(fakes().indexOf("pelko.pelkoStartRecording /media/disk/shift"),
              fakes().indexOf("pelko.pelkoStartPlaybackTimeshift 0 /media/disk/shift"));
    fakes().setValue("pelko.position", 20);
    fakes().setValue("pelko.recorded", 65);
    int32_t toStart = 0, toEnd = 0;
    EXPECT_EQ(harness.core()->getMediaPosition(id, toStart, toEnd), 0);
    EXPECT_EQ(toStart, 20);
    EXPECT_EQ(toEnd, 45) << "the recorded length less the position";
    fakes().setValue("pelko.recorded", 90);
    EXPECT_EQ(harness.core()->getMediaPosition(id, toStart, toEnd), 0);
    EXPECT_EQ(toEnd, 70) << "grows while recording goes on";

    // Paused live TV: a jump is measured against what has been recorded.
    COrmelStbShowChannelData p = byID(id);
    ASSERT_EQ(code(ask(Cmd::Pause, &p)), 0);
    EXPECT_TRUE(fakes().called("pelko.pelkoPlaySetSpeed 7 0"));
    fakes().clearCalls();
    COrmelStbShowChannelData seek = byID(id, 30);
    ASSERT_EQ(code(ask(Cmd::Seek, &seek)), 0);
    EXPECT_EQ(fakes().callsOf("pelko.pelkoPlaySetTime"), std::vector<std::string>{"pelko.pelkoPlaySetTime 7 50"});
    seek = byID(id, COrmelStbPlaybackJob::kSeekToEnd);
    ASSERT_EQ(code(ask(Cmd::Seek, &seek)), 0);
    EXPECT_EQ(fakes().callsOf("pelko.pelkoPlaySetTime").back(), "pelko.pelkoPlaySetTime 7 -87");
    ASSERT_EQ(code(ask(Cmd::Resume, &p)), 0);
    EXPECT_TRUE(fakes().called("pelko.pelkoPlaySetSpeed 7 1000"));

    COrmelStbShowChannelData stop = byID(id);
    EXPECT_EQ(code(ask(Cmd::Stop, &stop)), 0);
    EXPECT_EQ(count("pelko.pelkoStopRecording"), 1);
    EXPECT_EQ(count("pelko.pelkoStopPlayback"), 1);
    EXPECT_EQ(count("video.resumeVideo"), 1);
    ASSERT_TRUE(harness.awaitNotices(1));
    ASSERT_TRUE(harness.sync());
    EXPECT_EQ(harness.noticeCodes(), std::vector<int>{O_STB_JOB_STOPPED});
}

// --- Music ------------------------------------------------------------------------------

TEST_F(JobsInCore, MusicKeepsItsPositionOnTheBoxClockThroughPauseSeekAndStop) {
    writeBoxFile("/media/disk/song.mp3", std::string(16000, '\0'));
    COrmelStbShowChannelData song = file("/media/disk", "song.mp3", KvQSTBOutputInterface::MEDIA_TYPE_MP3);
    song.setImmediate(180);  // the duration the GUI found
    InstalledClock clock;
    const Answer started = ask(Cmd::StartMediaJob, &song);
    ASSERT_EQ(code(started), 0);
    const int32_t id = started.record.getJobID();
    // The player is given the box path, as the GUI named the file (the media player maps it).
    EXPECT_TRUE(fakes().called("pelko.pelkoStartMediaPlayback /media/disk/song.mp3 1 0"));
    EXPECT_TRUE(fakes().called("pelko.pelkoClearMainSurface"));
    EXPECT_EQ(code(ask(Cmd::StartMediaJob, &song)), O_STB_BAD_PARAMETER) << "one at a time";

    auto media = [&] { return static_cast<COrmelStbMediaJob*>(jobs()->findJobByID(id)); };
    const auto mark = clock.now();
    harness.controller()->postInternalEvent(O_STB_MEDIA_AUDIO_STARTED, nullptr);
    ASSERT_TRUE(waitUntil([&] { return media()->isAudioStarted(); }));
    EXPECT_EQ(media()->getMediadDuration(), 180);
    int32_t toStart = 0, toEnd = 0;
    auto position = [&] {
        EXPECT_EQ(harness.core()->getMediaPosition(id, toStart, toEnd), 0);
        return toStart;
    };
    clock.advance(std::chrono::seconds(10));
    int at = position();
    EXPECT_GE(at, 10);
    EXPECT_LE(at, 10 + clock.slackSince(mark));
    EXPECT_EQ(toStart + toEnd, 180);
    COrmelStbShowChannelData p = byID(id);
    ASSERT_EQ(code(ask(Cmd::Pause, &p)), 0);
    at = position();
    clock.advance(std::chrono::seconds(100));
    EXPECT_EQ(position(), at) << "paused";
    EXPECT_EQ(count("sound.setSoundVolumeDown"), 1);
    ASSERT_EQ(code(ask(Cmd::Resume, &p)), 0);
    const auto resumed = clock.now();
    COrmelStbShowChannelData seek = byID(id, 30);
    ASSERT_EQ(code(ask(Cmd::Seek, &seek)), 0);
    const int sought = position();
    EXPECT_GE(sought, at + 30);
    EXPECT_LE(sought, at + 30 + clock.slackSince(resumed));
    EXPECT_EQ(count("pelko.pelkoMediaSeek"), 1);
    harness.controller()->postInternalEvent(O_STB_MEDIA_AUDIO_STARTED, nullptr);
    ASSERT_TRUE(harness.sync());
    EXPECT_LE(position(), sought + clock.slackSince(resumed)) << "a second start event keeps the clock";
    seek = byID(id, 500);
    ASSERT_EQ(code(ask(Cmd::Seek, &seek)), 0);
    EXPECT_EQ(position(), 180);
    EXPECT_EQ(toEnd, 0);
    seek = byID(id, -1);
    ASSERT_EQ(code(ask(Cmd::Seek, &seek)), 0);
    EXPECT_EQ(position(), 0);

    // The next file; a missing one leaves the job running without music.
    COrmelStbShowChannelData next = file("/media/disk", "gone.mp3", KvQSTBOutputInterface::MEDIA_TYPE_MP3);
    next.setJobID(id);
    EXPECT_EQ(code(ask(Cmd::ChangeMediaSource, &next)), O_STB_BAD_PARAMETER);
    ASSERT_NE(media(), nullptr);
    EXPECT_TRUE(media()->isRunning());
    EXPECT_FALSE(media()->isMediaStarted());

    COrmelStbShowChannelData stop = byID(id);
    EXPECT_EQ(code(ask(Cmd::Stop, &stop)), 0);
    EXPECT_TRUE(fakes().called("pelko.pelkoRestoreMainSurface"));
    ASSERT_TRUE(harness.awaitNotices(1));
    EXPECT_EQ(harness.noticeCodes(), std::vector<int>{O_STB_JOB_STOPPED});
}

// A real MP3 (ffmpeg's) with an ID3v1 tag at its end: the GUI reads the tags through the job.
TEST_F(JobsInCore, TheMusicJobTellsTheTagsOfTheFileItPlays) {
    const std::string path = hostPath("/media/disk/tone.mp3");
    const auto made = stb::test::runProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
         "-c:a", "libmp3lame", "-id3v2_version", "0", path});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    auto field = [](const std::string& text, size_t size) { return (text + std::string(size, '\0')).substr(0, size); };
    const std::string tag = "TAG" + field("Tone", 30) + field("Box", 30) + field("Tests", 30) + "2024" +
                            field("", 30) + std::string(1, char(8));
    ASSERT_TRUE(stb::test::writeFile(path, stb::test::readFile(path) + tag));
    COrmelStbShowChannelData song = file("/media/disk", "tone.mp3", KvQSTBOutputInterface::MEDIA_TYPE_MP3);
    ASSERT_EQ(code(ask(Cmd::StartMediaJob, &song)), 0);
    std::string title, artist, album;
    int32_t year = 0, genre = -1;
    EXPECT_EQ(harness.core()->getMediaDescription(title, artist, album, year, genre), 0);
    EXPECT_EQ(title, "Tone");
    EXPECT_EQ(artist, "Box");
    EXPECT_EQ(album, "Tests");
    EXPECT_EQ(year, 2024);
}

// The GUI asks for the tags while the music changes from file to file and stops: every
// answer is one file's tags (or none while no file plays), never a removed player's.
TEST_F(JobsInCore, TagsAskedDuringTrackChangesAndTheStopAreAlwaysAPlayingFilesOrNone) {
    auto field = [](const std::string& text, size_t size) { return (text + std::string(size, '\0')).substr(0, size); };
    const std::vector<std::string> titles = {"One", "Two"};
    for (const std::string& title : titles) {
        const std::string path = hostPath("/media/disk/" + title + ".mp3");
        const auto made = stb::test::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                 "sine=frequency=440:duration=1", "-c:a", "libmp3lame",
                                                 "-id3v2_version", "0", path});
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        const std::string tag = "TAG" + field(title, 30) + field("Box", 30) + field("Tests", 30) + "2024" +
                                field("", 30) + std::string(1, char(8));
        ASSERT_TRUE(stb::test::writeFile(path, stb::test::readFile(path) + tag));
    }
    COrmelStbShowChannelData song = file("/media/disk", "One.mp3", KvQSTBOutputInterface::MEDIA_TYPE_MP3);
    const Answer started = ask(Cmd::StartMediaJob, &song);
    ASSERT_EQ(code(started), 0);
    const int32_t id = started.record.getJobID();
    std::atomic<bool> done{false};
    std::atomic<int> asked{0}, wrong{0};
    std::thread gui([&] {
        while (!done) {
            std::string title, artist, album;
            int32_t year = 0, genre = -1;
            const int32_t r = harness.core()->getMediaDescription(title, artist, album, year, genre);
            if (r == 0 && !title.empty() && (std::find(titles.begin(), titles.end(), title) == titles.end() ||
                                             artist != "Box" || year != 2024))
                ++wrong;
            ++asked;
        }
    });
    for (int change = 0; change < 40; ++change) {
        COrmelStbShowChannelData next =
            file("/media/disk", titles[(change + 1) % 2] + ".mp3", KvQSTBOutputInterface::MEDIA_TYPE_MP3);
        next.setJobID(id);
        ASSERT_EQ(code(ask(Cmd::ChangeMediaSource, &next)), 0);
    }
    COrmelStbShowChannelData stop = byID(id);
    EXPECT_EQ(code(ask(Cmd::Stop, &stop)), 0);
    done = true;
    gui.join();
    EXPECT_GT(asked.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(JobsInCore, AMediaPlayerErrorStopsTheMusicWithItsNoticeAlone) {
    writeBoxFile("/media/disk/song.mp3", std::string(16000, '\0'));
    COrmelStbShowChannelData song = file("/media/disk", "song.mp3", KvQSTBOutputInterface::MEDIA_TYPE_MP3);
    const Answer started = ask(Cmd::StartMediaJob, &song);
    ASSERT_EQ(code(started), 0);
    harness.controller()->postInternalEvent(O_STB_MEDIA_AUDIO_ERROR,
                                            reinterpret_cast<void*>(intptr_t(started.record.getJobID())));
    ASSERT_TRUE(waitUntil([&] { return jobs()->countJobs() == 0; }));
    ASSERT_TRUE(harness.sync());
    EXPECT_EQ(harness.noticeCodes(), std::vector<int>{O_STB_MEDIA_PLAYBACK_FAILURE});
    EXPECT_TRUE(fakes().called("pelko.pelkoStopMediaPlayback"));
}

// --- What each job answers when the layer beneath it fails ----------------------------

TEST_F(JobsInCore, EachJobAnswersTheFailuresOfTheLayersBeneathIt) {
    layRecording("/media/disk/show");
    writeBoxFile("/media/disk/norec.ts", "x");
    writeBoxFile("/media/disk/song.mp3", std::string(16000, '\0'));
    writeBoxFile("/media/disk/empty.mp3", "");
    ::mkdir(hostPath("/media/disk/blocked.pid").c_str(), 0755);
    struct Case {
        const char* what;
        Cmd::Command command;
        const char* name;
        const char* failing;  // fake value set to fail
        long value;
        int expected;
        const char* undone;  // a call that puts back what the start did, or null
    } const cases[] = {
        {"live: tune", Cmd::ShowChannel, nullptr, "video.showChannelPelko", O_STB_TUNE_FAILED, O_STB_TUNE_FAILED, nullptr},
        {"live: no PIDs", Cmd::ShowChannel, nullptr, "video.showChannelPelko", O_STB_PID_MISSING, O_STB_PID_MISSING, nullptr},
        {"record: no handle", Cmd::StartRecord, "show.ts", "pelko.pelkoStartRecording", 0, O_STB_BAD_PARAMETER, nullptr},
        {"record: .pid not written", Cmd::StartRecord, "blocked.ts", nullptr, 0, O_STB_FILE_OPEN_FAILURE,
         "pelko.pelkoStopRecording"},
        {"time-shift: no playback", Cmd::StartTimeShift, "show.ts", "pelko.pelkoStartPlaybackTimeshift", 0,
         O_STB_BAD_PARAMETER, "pelko.pelkoStopRecording"},
        {"playback: no .pid", Cmd::StartVideo, "norec.ts", nullptr, 0, O_STB_PARAMETER_FILE_FAILURE, nullptr},
        {"playback: decoders refuse", Cmd::StartVideo, "show.ts", "pelko.pelkoWatchFromDvr", 0, O_STB_BAD_PARAMETER,
         nullptr},
        {"playback: no handle", Cmd::StartVideo, "show.ts", "pelko.pelkoStartPlaybackRecording", 0, O_STB_BAD_PARAMETER,
         "pelko.pelkoExitPVR 0"},
        {"music: player refuses", Cmd::StartMediaJob, "song.mp3", "pelko.pelkoStartMediaPlayback", O_STB_BAD_PARAMETER,
         O_STB_BAD_PARAMETER, nullptr},
        {"music: empty file", Cmd::StartMediaJob, "empty.mp3", nullptr, 0, O_STB_FILE_OPEN_FAILURE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakes().clearCalls();
        if (c.failing) fakes().setValue(c.failing, c.value);
        COrmelStbShowChannelData r = c.name ? file("/media/disk", c.name,
                                                   c.command == Cmd::StartMediaJob ? KvQSTBOutputInterface::MEDIA_TYPE_MP3
                                                                                   : KvQSTBOutputInterface::MEDIA_TYPE_TS)
                                            : channel(5);
        EXPECT_EQ(code(ask(c.command, &r)), c.expected);
        EXPECT_EQ(jobs()->countJobs(), 0);
        if (c.undone) {
            EXPECT_TRUE(fakes().called(c.undone));
        }
        if (c.failing) fakes().setValue(c.failing, c.failing[0] == 'v' ? 0 : 7);
        if (c.failing && std::string(c.failing) == "pelko.pelkoWatchFromDvr") fakes().setValue(c.failing, 1);
    }
    EXPECT_EQ(noticesOf(O_STB_JOB_STOPPED), 0) << "a failed start is no stop";
}

}  // namespace
