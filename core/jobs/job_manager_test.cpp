// The job manager in the running core: live TV starts and channel changes, the tuner and
// destination arbitration, recordings sharing the live tuner, and the job-list lock under
// commands, GUI queries and callback threads at once.
#include <atomic>
#include <thread>

#include "jobs_fixture.h"
#include "ormelStbCommand.h"
#include "ormelStbInterfaceImpl.h"

namespace {

// The three requests share one log of fake calls. A start shows up as video.create with
// video.showChannelPelko, a channel change as video.restartCurrent, so the log tells whether the
// running job was used again.
TEST_F(JobsInCore, ShowChannelStartsLiveTvAndASecondOneChangesChannelInTheSameJob) {
    COrmelStbShowChannelData r = channel(5);
    EXPECT_EQ(code(ask(Cmd::ShowChannel, &r)), 0);
    // Comparing the whole vector also proves that the channel was tuned once only, on 474 MHz.
    EXPECT_EQ(fakes().callsOf("video.showChannelPelko"), std::vector<std::string>{"video.showChannelPelko 5 474000000 0 0"});
    EXPECT_TRUE(fakes().called("sivra.reset_signal_monitor"));
    EXPECT_EQ(jobs()->getActiveChannelByDestination(COrmelStbShowChannelData::DEST_MAIN), 5);

    r = channel(1);
    EXPECT_EQ(code(ask(Cmd::ShowChannel, &r)), 0);
    // The log is not cleared after the start, so its video.create is still counted; a second job
    // would make this 2.
    EXPECT_EQ(count("video.create"), 1) << "the running job changes channel";
    EXPECT_EQ(fakes().callsOf("video.restartCurrent"), std::vector<std::string>{"video.restartCurrent 1 0"});
    EXPECT_EQ(jobs()->getActiveChannelByDestination(COrmelStbShowChannelData::DEST_MAIN), 1);
    EXPECT_EQ(jobs()->countJobs(), 1);

    // Channel 0 stops all video: the job says it stopped.
    r = channel(0);
    EXPECT_EQ(code(ask(Cmd::ShowChannel, &r)), 0);
    EXPECT_EQ(jobs()->countJobs(), 0);
    // The notice travels apart from the command's reply, so it is waited for before it is counted.
    EXPECT_TRUE(harness.awaitNotices(1));
    EXPECT_EQ(noticesOf(O_STB_JOB_STOPPED), 1);
    EXPECT_EQ(fakes().callsOf("video.stopVideoPelko"), std::vector<std::string>{"video.stopVideoPelko 0 0 1"});
}

// A channel stored with frequency 0 cannot be tuned: the start and the change fail
// instead of answering OK with nothing shown; a channel the database does not have
// answers the database's "no row" (101).
TEST_F(JobsInCore, AChannelWithoutFrequencyOrRowFailsTheStartAndTheChange) {
    // The lookup succeeds here but yields frequency 0. The value stays set for the whole test, so
    // the start and the later change both meet it.
    fakes().setValue("db.freq.7", 0);
    COrmelStbShowChannelData r = channel(7);
    EXPECT_EQ(code(ask(Cmd::ShowChannel, &r)), O_STB_TUNE_FAILED);
    EXPECT_EQ(jobs()->countJobs(), 0);
    EXPECT_FALSE(fakes().called("video.showChannelPelko"));

    // The same bad channel is now asked for with a job running, which takes the path of a channel
    // change.
    r = channel(5);
    EXPECT_EQ(code(ask(Cmd::ShowChannel, &r)), 0);
    r = channel(7);
    EXPECT_EQ(code(ask(Cmd::ShowChannel, &r)), O_STB_TUNE_FAILED);
    EXPECT_FALSE(fakes().called("video.restartCurrent"));
    EXPECT_EQ(jobs()->countJobs(), 0) << "a failed change removes the job";

    // Now the lookup itself fails, and its code is passed on as the answer. The failed change left
    // no job, so this request is a start again.
    fakes().setValue("db.sqlGetFreqForChannel", O_STB_CHANNEL_NOT_FOUND);
    r = channel(8);
    EXPECT_EQ(code(ask(Cmd::ShowChannel, &r)), O_STB_CHANNEL_NOT_FOUND);
    EXPECT_EQ(jobs()->countJobs(), 0);
}

// With live TV on tuner 0 at 474 MHz on the main picture: what a second request gets.
TEST_F(JobsInCore, OneTunerIsSharedOnlyForItsMultiplexAndABusyDestinationIsRefused) {
    // Channel 9 is moved to 522 MHz, a multiplex other than that of the live channel 5.
    fakes().setValue("db.freq.9", 522000000);
    COrmelStbShowChannelData live = channel(5);
    ASSERT_EQ(code(ask(Cmd::ShowChannel, &live)), 0);

    struct Case {
        const char* what;
        Cmd::Command command;
        COrmelStbShowChannelData record;
        // What the fake tuner layer answers when it is asked for an idle tuner; -1 means there is
        // none.
        long idleTuner;
        int expected;
        // The number of all jobs in the list after the case, not just of those the case added.
        int jobsAfter;
    };
    // Tuner -1 leaves the choice of a tuner to the manager, where the other requests name tuner 0.
    COrmelStbShowChannelData noTuner = channel(9, 1, -1);
    COrmelStbShowChannelData main = file("/media/disk", "a.ts");
    // The order of the rows matters, since jobs stay from one row to the next: the fourth row adds
    // the second window's job, and the fifth needs that job to hold the tuner.
    const Case cases[] = {
        {"second window, other multiplex, tuner 0", Cmd::ShowChannel, channel(9, 1, 0), 0, O_STB_NO_TUNER, 1},
        {"second window, no tuner, none idle", Cmd::ShowChannel, noTuner, -1, O_STB_NO_TUNER, 1},
        {"playback on the main picture of equal priority", Cmd::StartVideo, main, 0, O_STB_DESTINATION_BUSY, 1},
        {"second window, same multiplex, tuner 0", Cmd::ShowChannel, channel(1, 1, 0), 0, 0, 2},
        // The tuner serves the second window too: the main picture cannot take it away.
        {"main picture to another multiplex under the second window", Cmd::ShowChannel, channel(9, 0, 0), 0,
         O_STB_NO_TUNER, 2},
    };
    // The file exists, so the playback is refused for its destination and not for a missing file.
    writeBoxFile("/media/disk/a.ts", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakes().setValue("dvb.getIdleTuner", c.idleTuner);
        COrmelStbShowChannelData r = c.record;
        EXPECT_EQ(code(ask(c.command, &r)), c.expected);
        EXPECT_EQ(jobs()->countJobs(), c.jobsAfter);
    }
    // One video control for live TV and one for the second window of the fourth row; the three
    // refused ShowChannel requests and the refused playback made none.
    EXPECT_EQ(count("video.create"), 2);
    EXPECT_EQ(jobs()->findJobByDestination(COrmelStbShowChannelData::DEST_MAIN)->getCommandData()->getChannel(), 5)
        << "live TV stays on its channel";
}

// The first half asks the manager's lookups directly with a record that is never posted, so the
// job list does not change. The scan in the second half is a real command and does remove the live
// job.
TEST_F(JobsInCore, LowerPriorityJobsGiveWayAndTheScanTakesTheTuner) {
    COrmelStbShowChannelData live = channel(5);
    ASSERT_EQ(code(ask(Cmd::ShowChannel, &live)), 0);
    // Without this check the comparisons with occupant below could pass with null on both sides.
    ASSERT_NE(jobs()->findTVjobByChannel(5), nullptr);

    COrmelStbShowChannelData high = channel(5);
    high.setPriority(2);
    COrmelStbJob* occupant = nullptr;
    // The destination is taken, yet the answer is 0: the request outranks the job there, and
    // occupant hands back the job that would have to give way.
    EXPECT_EQ(jobs()->findDestinationForJob(&high, occupant), 0);
    EXPECT_EQ(occupant, jobs()->findTVjobByChannel(5));
    EXPECT_EQ(jobs()->getJobWithLowerPriority(&high), occupant);
    // The comparison is strict: live TV counts as lower for a request of priority 2, but not for
    // one of priority 1.
    high.setPriority(1);
    EXPECT_EQ(jobs()->getJobWithLowerPriority(&high), nullptr);
    // With the flag set, the same request of priority 1 finds the live job again.
    high.setIgnorePriority(true);
    EXPECT_EQ(jobs()->getJobWithLowerPriority(&high), occupant) << "priority below 3";

    COrmelStbShowChannelData scan;
    scan.setFrequency(530000000);
    // Posted without waiting, unlike ask(): the reply comes only once the test answers the pending
    // scan below, so waiting here would hold up the very thread that has to give it.
    const int32_t id = harness.post(Cmd::ScanChannels, &scan);
    // Once the tuner is asked to tune, the displacing of live TV must be over, so the job count
    // below can be read without a race.
    ASSERT_TRUE(stb::coretest::waitUntil([&] { return fakes().called("dvb.startTuningToFrequency"); }));
    EXPECT_EQ(jobs()->countJobs(), 0) << "the scan displaces live TV";
    COrmelStbCommand* pending = fakes().takePendingScan();
    ASSERT_NE(pending, nullptr);
    pending->replyOK();  // as the engine's scan thread does
    EXPECT_EQ(harness.awaitReply(id).reply, Cmd::OK);
}

// A recording of the channel shown takes the live job's tuner, PIDs, frequency and
// window and pauses it; stopping the recording resumes live TV.
TEST_F(JobsInCore, ARecordingOfTheLiveChannelSharesItsTunerAndResumesItWhenItStops) {
    COrmelStbShowChannelData live = channel(5);
    live.setDimensions(10, 20, 300, 400);
    ASSERT_EQ(code(ask(Cmd::ShowChannel, &live)), 0);
    // Live TV made a video control and tuned; both calls are cleared so that the checks below
    // speak of the recording alone.
    fakes().clearCalls();

    COrmelStbShowChannelData rec = file("/media/disk", "show.ts");
    const Answer started = ask(Cmd::StartRecord, &rec);
    ASSERT_EQ(code(started), 0);
    EXPECT_EQ(fakes().callsOf("video.pauseVideo").size(), 1u);
    EXPECT_FALSE(fakes().called("video.create")) << "the recording does not decode";
    EXPECT_FALSE(fakes().called("video.showChannelPelko")) << "nor tune";
    // The recording is started on the name without its ".ts", and the ".pid" file read below lies
    // on the same base name. The last word is the job's ID, which is the ID of the command that
    // started it.
    EXPECT_EQ(fakes().callsOf("pelko.pelkoStartRecording"),
              std::vector<std::string>{"pelko.pelkoStartRecording /media/disk/show 0 101 " +
                                       std::to_string(started.record.getJobID())});
    COrmelStbServiceParams written;
    ASSERT_EQ(written.fromFile("/media/disk/show.pid"), 0);
    // The request named no PIDs, so 101 and 102 can only come from the live job.
    EXPECT_EQ(written.getVideoPID(), 101);
    EXPECT_EQ(written.getAudioPID(), 102);
    COrmelStbJob* recording = jobs()->findJobByID(started.record.getJobID());
    ASSERT_NE(recording, nullptr);
    EXPECT_EQ(recording->getCommandData()->getFrequency(), 474000000u);
    EXPECT_EQ(recording->getTuner(), 0);
    // A recording that borrows from live TV has this flag off; one started with no live TV has it
    // on, as AnEngineNoticeStopsTheJobWithoutAJobStoppedNotice checks.
    EXPECT_FALSE(recording->getCommandData()->getRestart());
    destDimensions_t dims{};
    recording->getCommandData()->getDimensions(&dims);
    // 400 is the fourth value given to setDimensions for live TV; the recording's own request set
    // no dimensions.
    EXPECT_EQ(dims.width, 400);
    EXPECT_TRUE(jobs()->findTVjobByChannel(5)->isPaused());
    // Both jobs point to the same video control object, so what one does to it the other sees.
    EXPECT_EQ(recording->getJobVideo(), jobs()->findTVjobByChannel(5)->getJobVideo());

    // ShowChannel is refused while the recording runs.
    COrmelStbShowChannelData zap = channel(1);
    EXPECT_EQ(code(ask(Cmd::ShowChannel, &zap)), O_STB_NOT_TV_JOB_RUNNING);

    COrmelStbShowChannelData stop = byID(started.record.getJobID());
    EXPECT_EQ(code(ask(Cmd::Stop, &stop)), 0);
    EXPECT_EQ(count("pelko.pelkoStopRecording"), 1);
    EXPECT_EQ(count("video.resumeVideo"), 1);
    // The refused change to channel 1 left the live job's record alone, so it is still found under
    // channel 5.
    EXPECT_TRUE(jobs()->findTVjobByChannel(5)->isRunning());
    EXPECT_TRUE(harness.awaitNotices(1));
    EXPECT_EQ(noticesOf(O_STB_JOB_STOPPED), 1);
    EXPECT_EQ(code(ask(Cmd::Stop, &stop)), O_STB_BAD_PARAMETER) << "the job is gone";
}

TEST_F(JobsInCore, ARecordingWhoseStartFailsResumesLiveTvAndAnswersTheFailure) {
    COrmelStbShowChannelData live = channel(5);
    ASSERT_EQ(code(ask(Cmd::ShowChannel, &live)), 0);
    // The fake answers 0 in place of a recording handle, which the job takes as a failed start.
    fakes().setValue("pelko.pelkoStartRecording", 0);
    COrmelStbShowChannelData rec = file("/media/disk", "show.ts");
    EXPECT_EQ(code(ask(Cmd::StartRecord, &rec)), O_STB_BAD_PARAMETER);
    EXPECT_EQ(jobs()->countJobs(), 1);
    EXPECT_TRUE(jobs()->findTVjobByChannel(5)->isRunning());
    // One resume shows that live TV had been paused for the recording and was then set going
    // again, not merely left alone.
    EXPECT_EQ(count("video.resumeVideo"), 1);
}

// Notices of the engines stop the job with their code: no 2002 follows them.
TEST_F(JobsInCore, AnEngineNoticeStopsTheJobWithoutAJobStoppedNotice) {
    COrmelStbShowChannelData rec = file("/media/disk", "show.ts");
    const Answer started = ask(Cmd::StartRecord, &rec);
    ASSERT_EQ(code(started), 0);
    EXPECT_TRUE(jobs()->findJobByID(started.record.getJobID())->getCommandData()->getRestart());
    harness.controller()->messageToPostOffice(O_STB_JOB_STOP_END_OF_FILE, started.record.getJobID());
    ASSERT_TRUE(harness.awaitNotices(1));
    // The core is given time to finish what follows the notice, so that a late O_STB_JOB_STOPPED
    // would be in the list compared below.
    ASSERT_TRUE(harness.sync());
    EXPECT_EQ(jobs()->countJobs(), 0);
    EXPECT_EQ(count("pelko.pelkoStopRecording"), 1);
    EXPECT_EQ(harness.noticeCodes(), std::vector<int>{O_STB_JOB_STOP_END_OF_FILE});
}

// The job-list lock under "STBmain" (commands and notices), the GUI thread (direct
// queries) and callback threads (internal events) at once: every command is answered.
TEST_F(JobsInCore, AThousandMixedCommandsUnderQueriesAndEventsAllGetTheirAnswer) {
    writeBoxFile("/media/disk/song.mp3", std::string(16000, '\0'));
    layRecording("/media/disk/rec");
    std::atomic<bool> running{true};
    COrmelStb* stb = harness.controller();
    std::thread events([&] {
        while (running.load()) {
            stb->postInternalEvent(O_STB_VIDEO_STARTED, nullptr);
            stb->postInternalEvent(O_STB_AUDIO_STARTED, nullptr);
            // The value 1 travels in the pointer itself; there is no object behind it.
            stb->postInternalEvent(O_STB_WSS_ASPECT_CHANGE, reinterpret_cast<void*>(intptr_t(1)));
            // Far faster than decoders report, yet slow enough for the jobs to keep up.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread gui([&] {
        while (running.load()) {
            int32_t a = 0, b = 0;
            uint8_t device = 0;
            std::string t, ar, al;
            int32_t y = 0, g = 0;
            // The results of the queries are ignored: job 1 may not exist, and the calls are here
            // to compete for the job list.
            harness.core()->getMediaPosition(1, a, b);
            stb->getJobManager()->getPelkoDeviceByChannelNr(5, device);
            harness.core()->getMediaDescription(t, ar, al, y, g);
            std::this_thread::yield();
        }
    });

    std::vector<int32_t> ids;
    // A job has the ID of the command that started it, so the ID from post() can be used before
    // the start is answered.
    int32_t lastStart = 0;
    for (int i = 0; i < 1000; ++i) {
        COrmelStbShowChannelData r;
        Cmd::Command c = Cmd::StbPing;
        switch (i % 10) {
        // The channel alternates by rounds of ten: i = 0 gives 1, i = 10 gives 1 + 1 * 4 = 5, i =
        // 20 gives 1 again.
        case 0: r = channel(1 + (i / 10) % 2 * 4); c = Cmd::ShowChannel; break;
        case 1: r = file("/media/disk", "s" + std::to_string(i) + ".ts"); c = Cmd::StartRecord; break;
        case 2: r = byID(lastStart); c = Cmd::Pause; break;
        case 3: r = byID(lastStart); c = Cmd::Stop; break;
        case 4: r = file("/media/disk", "rec.ts"); c = Cmd::StartVideo; break;
        case 5: r = byID(lastStart, 2); c = Cmd::Seek; break;
        case 6: r = byID(lastStart); c = Cmd::Stop; break;
        case 7: r = file("/media/disk", "song.mp3", KvQSTBOutputInterface::MEDIA_TYPE_MP3); c = Cmd::StartMediaJob; break;
        case 8: r = byID(lastStart); c = Cmd::Stop; break;
        default: r = channel(0); c = Cmd::ShowChannel; break;
        }
        // Nothing waits for the reply here, so commands pile up while the other two threads run.
        const int32_t id = harness.post(c, &r);
        ASSERT_NE(id, 0);
        if (c == Cmd::StartRecord || c == Cmd::StartVideo || c == Cmd::StartMediaJob) lastStart = id;
        ids.push_back(id);
        // Such an i falls on a ShowChannel, so the notice names the music started three steps
        // before: at i = 50 the one from i = 47. At i = 0 nothing was started yet and the ID is 0.
        if (i % 50 == 0) stb->messageToPostOffice(O_STB_JOB_PLAYBACK_END_OF_FILE, lastStart);
    }
    int answered = 0;
    for (int32_t id : ids) answered += harness.awaitReply(id).arrived ? 1 : 0;
    // The threads run until the last answer is in, and are joined before the locals they hold by
    // reference go.
    running.store(false);
    events.join();
    gui.join();
    EXPECT_EQ(answered, 1000);
}

}  // namespace
