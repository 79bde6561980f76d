// Notices: raised from any thread, handled on "STBmain" in order with the commands, and
// delivered to the notice receiver. Also what the command buffer holds when the core stops.
#include <atomic>
#include <thread>
#include <vector>

#include "core_test_fixture.h"
#include "ormelStbCodes.h"
#include "ormelStbCommand.h"

namespace {

using Cmd = KvQSTBCommandInterface;
using stb::coretest::FakeState;

class Notices : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_EQ(harness.start(), 0);
        stb = harness.controller();
    }
    // Raises a notice and waits until "STBmain" has handled it.
    void raise(int32_t code, int32_t jobID) {
        ASSERT_EQ(stb->messageToPostOffice(code, jobID), 0);
        ASSERT_TRUE(harness.sync());
    }
    COrmelStb* stb = nullptr;
};

TEST_F(Notices, DatabaseChangeSplitsIntoItsBitsInOrder) {
    raise(O_STB_DATABASE_CHANGED, 15);
    EXPECT_EQ(harness.noticeCodes(), (std::vector<int>{3001, 3002, 3003, 3005}));

    harness.clearNotices();
    raise(O_STB_DATABASE_CHANGED, 6);
    EXPECT_EQ(harness.noticeCodes(), (std::vector<int>{3002, 3003}));
    for (const auto& n : harness.notices()) {
        EXPECT_EQ(n.getJobID(), 0);  // new records
        EXPECT_TRUE(n.getDelete());
        EXPECT_EQ(n.getSender(), harness.noticeReceiver());
    }

    harness.clearNotices();
    raise(O_STB_DATABASE_CHANGED, 0);
    raise(O_STB_DATABASE_CHANGED, 8);
    EXPECT_EQ(harness.noticeCodes(), (std::vector<int>{3005}));
}

TEST_F(Notices, EachCodeIsHandledAsItsRowSays) {
    struct Case {
        int32_t code;
        int32_t jobID;
        int received;            // what the receiver gets (0: nothing)
        int32_t receivedJob;     // the job ID the received record carries
        const char* stop;        // the stop it causes, or null
    };
    const Case cases[] = {
        {O_STB_JOB_STOPPED, 3, 2002, 3, nullptr},
        {O_STB_JOB_PLAYBACK_END_OF_FILE, 4, 2007, 4, nullptr},
        {O_STB_INDEX_FILE_CORRUPTED, 5, 127, 5, nullptr},
        {O_STB_JOB_STOP_END_OF_FILE, 6, 2003, 6, "jobs.stopJobByID 6 2003"},
        {O_STB_MEDIA_PLAYBACK_FAILURE, 8, 2008, 8, "jobs.stopJobByID 8 2008"},
        {O_STB_RECORDING_ERROR, 7, 2005, 7, "jobs.stopJobByID 7 4005"},
        {O_STB_READ_RECORD_ERROR, 9, 2005, 9, "jobs.stopJobByID 9 4006"},
        {O_STB_NOTICE_FAILED, 11, 5002, 11, nullptr},  // the record that came with it
        {1234, 12, 1234, 0, nullptr},                  // any other code: a new record
        {O_STB_SET_DIMENSIONS, 0, 0, 0, "jobs.changeCurrentOutputDimensions 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        harness.clearNotices();
        fakes().clearCalls();
        raise(c.code, c.jobID);
        const auto got = harness.notices();
        if (c.received == 0) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].getImmediate(), c.received);
            EXPECT_EQ(got[0].getJobID(), c.receivedJob);
            EXPECT_EQ(got[0].getCommand(), Cmd::StbException);
        }
        if (c.stop) EXPECT_TRUE(fakes().called(c.stop)) << c.stop;
        else EXPECT_FALSE(fakes().called("jobs.stopJobByID"));
    }
}

TEST_F(Notices, AFailureWhileHandlingANoticeBecomes5002WithItsRecord) {
    fakes().setThrow("jobs.stopJobByID", FakeState::Throw::Foreign);
    raise(O_STB_JOB_STOP_END_OF_FILE, 21);
    EXPECT_EQ(harness.noticeCodes(), (std::vector<int>{2003, 5002}));
    EXPECT_EQ(harness.notices()[1].getJobID(), 21);
}

TEST_F(Notices, NoticesFromTheGuiAreIgnoredAndOrderIsKept) {
    // A StbException with a sender was not raised by the core.
    auto* record = new COrmelStbShowChannelData();
    record->setImmediate(O_STB_JOB_STOPPED);
    harness.postCommand(new COrmelStbCommand(Cmd::StbException, harness.sender(), record, COrmelStbCommand::Owned,
                                             nullptr));
    ASSERT_TRUE(harness.sync());
    EXPECT_TRUE(harness.notices().empty());

    // Notices raised from other threads arrive in the order "STBmain" took them.
    std::thread engine([this] {
        for (int i = 1; i <= 20; ++i) stb->messageToPostOffice(O_STB_JOB_STOPPED, i);
    });
    engine.join();
    ASSERT_TRUE(harness.awaitNotices(20));
    const auto got = harness.notices();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i].getJobID(), i + 1);
}

TEST_F(Notices, InternalEventsGoToTheJobManager) {
    int data = 0;
    COrmelStb::postInternalEventCb(O_STB_FRONTEND_LOCK_LOST, &data);
    stb->changeWSSaspect(2);
    EXPECT_TRUE(fakes().called("jobs.postInternalEvent 4022"));
    EXPECT_TRUE(fakes().called("jobs.postInternalEvent 4013 2"));
}

TEST_F(Notices, StopDrainsEveryQueuedCommand) {
    // "STBmain" is held in a handler while commands and notices pile up behind it.
    fakes().block("jobs.pauseJob");
    const int32_t held = harness.post(Cmd::Pause);
    ASSERT_TRUE(fakes().waitEntered("jobs.pauseJob", stb::coretest::kHangMs));
    for (int i = 0; i < 120; ++i) {
        harness.post(Cmd::StbPing);
        stb->messageToPostOffice(O_STB_JOB_STOPPED, i);
    }
    EXPECT_GE(COrmelStbCommand::liveCommands(), 240);
    // The command being processed finishes before the jobs are stopped.
    std::atomic<bool> released{false};
    bool finishedFirst = false;
    fakes().onStopAllJobs = [&] { finishedFirst = released.load(); };
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released.store(true);
        fakes().release("jobs.pauseJob");
    });
    harness.stop();
    releaser.join();
    (void)held;
    EXPECT_TRUE(finishedFirst);
    EXPECT_EQ(COrmelStbCommand::liveCommands(), 0);
    EXPECT_EQ(counterFile(), "0");
}

TEST_F(Notices, EngineCallbacksDuringTheStopNeverReachReleasedBuffers) {
    harness.stop();
    fakes().setValue("dvb.chatter", 1);  // the next tuner layer raises notices all the time
    ASSERT_EQ(harness.start(), 0);
    ASSERT_TRUE(harness.awaitNotices(5));
    harness.stop();  // the sanitized build reports any post into a released buffer
    EXPECT_EQ(COrmelStbCommand::liveCommands(), 0);
    // The tuner layer went first, the event buffers last.
    EXPECT_TRUE(fakes().called("dvb.destroy"));
}

TEST_F(Notices, NoticesRaisedWhileTheCoreStopsGoWithTheBuffer) {
    fakes().onStopAllJobs = [this] {
        // A device callback raises a notice while the jobs are stopped.
        const int before = COrmelStbCommand::liveCommands();
        EXPECT_TRUE(stb->isStopActive());
        EXPECT_EQ(stb->messageToPostOffice(O_STB_JOB_STOPPED, 1), 0);
        EXPECT_EQ(COrmelStbCommand::liveCommands(), before + 1);  // queued behind a stopped loop...
    };
    harness.stop();
    EXPECT_EQ(COrmelStbCommand::liveCommands(), 0);  // ...and deleted with the buffer
}

}  // namespace
