// The channel-change pipe on a fake core link and the box's manual clock: one change in
// the core's hands at a time, the newest waiting request carried out after 500 ms of
// quiet, a change unanswered for 5001 ms given up, and the stale answer of a given-up
// change matched by its command ID.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "clock/clock.h"

#include "KvSTBControlFactory.h"
#include "control_test_env.h"

namespace {

using Cmd = KvQSTBCommandInterface;

class PipeTest : public stb::test::ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        makeFront();
        link->posted.clear();
    }
    std::vector<stb::test::FakeLink::Posted> shows() const { return link->of(Cmd::ShowChannel); }
    // Answers the change as the proxy does: end it in the pipe, then give the record back.
    void answerAndEnd(size_t index, int code = 0) {
        link->answer(index, code);
        QCoreApplication::sendPostedEvents();  // reaches the front, the record's sender
    }
    size_t unanswered() const {
        size_t n = 0;
        for (const auto& p : shows()) n += !p.answered;
        return n;
    }
};

TEST_F(PipeTest, ASecondRequestWaitsAndIsPostedAfterTheQuiet) {
    ASSERT_NE(front->tunerChangeMainScreenChannel(front, absOf(1)), 0);
    advance(100);
    EXPECT_EQ(front->tunerChangeMainScreenChannel(front, absOf(2)), 0);
    EXPECT_EQ(shows().size(), 1u);
    answerAndEnd(0);
    EXPECT_TRUE(front->hasDeferredRequest());
    EXPECT_FALSE(front->chChangeInProgress());
    EXPECT_TRUE(front->tunerIsTunedToChannel());
    advance(499);
    EXPECT_EQ(shows().size(), 1u);
    advance(1);
    ASSERT_EQ(shows().size(), 2u);
    EXPECT_EQ(shows()[1].channel, absOf(2));
}

TEST_F(PipeTest, OnlyTheNewestOfTheWaitingRequestsIsPosted) {
    front->tunerChangeMainScreenChannel(front, absOf(1));
    for (int u = 2; u <= 5; ++u) front->tunerChangeMainScreenChannel(front, absOf(u));
    const size_t freeBefore = front->poolFree();
    answerAndEnd(0);
    EXPECT_EQ(front->poolFree(), freeBefore + 4);  // 2 to 4 dropped unposted, 1 answered
    advance(500);
    ASSERT_EQ(shows().size(), 2u);
    EXPECT_EQ(shows()[1].channel, absOf(5));
}

TEST_F(PipeTest, ANewRequestReplacesTheDeferredOneAndRestartsTheQuiet) {
    front->tunerChangeMainScreenChannel(front, absOf(1));
    front->tunerChangeMainScreenChannel(front, absOf(2));
    answerAndEnd(0);
    advance(400);
    EXPECT_EQ(front->tunerChangeMainScreenChannel(front, absOf(3)), 0);
    advance(400);
    EXPECT_EQ(shows().size(), 1u);
    advance(100);
    ASSERT_EQ(shows().size(), 2u);
    EXPECT_EQ(shows()[1].channel, absOf(3));
}

TEST_F(PipeTest, CongestionGivesUpAChangeAfter5001Ms) {
    front->tunerChangeMainScreenChannel(front, absOf(1));
    advance(5000);
    EXPECT_EQ(front->tunerChangeMainScreenChannel(front, absOf(2)), 0);  // still waits
    advance(1);
    const int id = front->tunerChangeMainScreenChannel(front, absOf(3));
    EXPECT_NE(id, 0);
    EXPECT_TRUE(log->contains("ERROR pipeCongestion identified, flush pipe and restart"));
    ASSERT_EQ(shows().size(), 2u);
    EXPECT_EQ(shows()[1].channel, absOf(3));
    EXPECT_EQ(front->pipeLength(), 1u);
}

TEST_F(PipeTest, TheStaleAnswerOfAGivenUpChangeLeavesTheNewOnePending) {
    front->tunerChangeMainScreenChannel(front, absOf(1));
    advance(5001);
    front->tunerChangeMainScreenChannel(front, absOf(2));
    ASSERT_EQ(shows().size(), 2u);
    const size_t usedBefore = front->poolUsed();
    answerAndEnd(0);  // the answer of the change given up comes late
    EXPECT_TRUE(log->contains("chCommandPipe has unexpected element in pipe on pop last"));
    EXPECT_TRUE(front->chChangeInProgress());  // the new change is still the core's
    EXPECT_EQ(front->poolUsed(), usedBefore - 1);  // and the late record is back in the pool
    front->tunerChangeMainScreenChannel(front, absOf(3));
    EXPECT_EQ(shows().size(), 2u);  // waits for the pending change
    answerAndEnd(1);
    EXPECT_FALSE(front->chChangeInProgress());
    advance(500);
    ASSERT_EQ(shows().size(), 3u);
    EXPECT_EQ(shows()[2].channel, absOf(3));
}

TEST_F(PipeTest, BurstOfFiftyKeysOneChangeAtATimeNoLostOrDoubledAnswer) {
    // Fifty channel-up presses 50 ms apart. The core answers each change 700 ms after it
    // was posted, except the second, which it answers only after the pipe gave it up.
    // (While the presses go on, the newest waiting request keeps waiting for quiet.)
    std::map<int32_t, int64_t> postedAt;
    int32_t hung = 0;
    auto track = [&] {
        for (const auto& p : shows())
            if (!postedAt.count(p.id)) postedAt[p.id] = stb::clock::monotonicMs();
        if (!hung && shows().size() >= 2) hung = shows()[1].id;
    };
    auto core = [&] {
        track();
        for (const auto& p : shows())
            if (!p.answered && p.id != hung && stb::clock::monotonicMs() - postedAt[p.id] >= 700)
                answerAndEnd(link->indexOf(p.id));
        track();
    };
    auto press = [&] {
        tuner->setUserChannelNo(tuner->userChannel + 1);
        front->tunerChangeMainScreenChannel(front, tuner->absChannel);
        core();
    };
    for (int key = 0; key < 50; ++key) {
        press();
        for (int step = 0; step < 5; ++step) {
            advance(10);
            core();
            ASSERT_LE(unanswered(), 1u) << "key " << key;  // one change with the core
        }
    }
    EXPECT_EQ(shows().size(), 1u);
    for (int i = 0; i < 100 && !hung; ++i) {
        advance(10);
        core();
    }
    ASSERT_NE(hung, 0);
    EXPECT_EQ(shows()[1].channel, tuner->absChannel);  // the newest press, after the quiet
    ASSERT_TRUE(front->chChangeInProgress());  // the second change holds the pipe
    while (stb::clock::monotonicMs() - postedAt[hung] < KvSTBControlFactory::kCongestionMs) {
        advance(10);
        core();
    }
    press();  // the next press gives the hung change up
    EXPECT_TRUE(log->contains("ERROR pipeCongestion identified, flush pipe and restart"));
    const int32_t fresh = shows().back().id;
    ASSERT_NE(fresh, hung);
    answerAndEnd(link->indexOf(hung));  // its late answer
    EXPECT_TRUE(front->chChangeInProgress());  // leaves the new change pending
    for (int i = 0; i < 1000 && (front->chChangeInProgress() || front->hasDeferredRequest()); ++i) {
        advance(10);
        core();
    }
    EXPECT_FALSE(front->chChangeInProgress());
    EXPECT_FALSE(front->hasDeferredRequest());
    // Every change posted was answered once and ended; the last carries the last choice.
    std::set<int32_t> ids;
    for (const auto& p : shows()) {
        EXPECT_TRUE(ids.insert(p.id).second);
        EXPECT_TRUE(p.answered);
    }
    EXPECT_LT(shows().size(), 51u);  // the waiting presses collapsed
    EXPECT_EQ(shows().back().channel, tuner->absChannel);
    EXPECT_EQ(front->poolUsed(), 0u);  // every record, the late one too, is back
    EXPECT_FALSE(log->contains("chCommandPipe is empty this is unexpected"));
}

TEST_F(PipeTest, ARefusedChangeRollsBackAndLeavesThePipeEmpty) {
    tuner->setUserChannelNo(3);
    tuner->saveRollBackState();
    tuner->setUserChannelNo(5);
    link->refuse = true;
    const size_t used = front->poolUsed();
    EXPECT_EQ(front->tunerChangeMainScreenChannel(front, tuner->absChannel), 0);
    EXPECT_FALSE(front->chChangeInProgress());
    EXPECT_EQ(tuner->userChannel, 3);
    EXPECT_EQ(front->poolUsed(), used);
}

TEST_F(PipeTest, ChannelZeroStopsAndClearsTheTunedFlag) {
    tuner->tuned = true;
    EXPECT_NE(front->tunerChangeMainScreenChannel(front, 0), 0);
    ASSERT_EQ(shows().size(), 1u);
    EXPECT_EQ(shows()[0].channel, 0);
    EXPECT_FALSE(tuner->tuned);
}

TEST_F(PipeTest, ResynchronisationScansTheMultiplexOfTheServiceOnScreen) {
    tuner->setUserChannelNo(7);  // "Sieben VHF" on 198.5 MHz
    EXPECT_EQ(front->tunerChangeMainScreenChannel(front, -1), 1);
    EXPECT_TRUE(shows().empty());
    ASSERT_EQ(link->of(Cmd::ScanChannels).size(), 1u);
    EXPECT_EQ(link->of(Cmd::ScanChannels)[0].frequency, 198500000u);  // never 0 Hz
    EXPECT_EQ(link->of(Cmd::ScanChannels)[0].record->getSender(), front);
    EXPECT_FALSE(tuner->tuned);
}

TEST_F(PipeTest, GoingBackTwiceReturnsToTheFirstChannel) {
    tuner->setUserChannelNo(2);
    const int first = tuner->absChannel;
    tuner->prevAbsChannel = INT_MAX;
    front->tunerChangeBackMainScreenChannel(front);  // no previous yet: re-tunes the current
    EXPECT_EQ(shows().back().channel, first);
    answerAndEnd(link->posted.size() - 1);
    tuner->setUserChannelNo(4);
    const int second = tuner->absChannel;
    front->tunerChangeBackMainScreenChannel(front);
    EXPECT_EQ(tuner->absChannel, first);
    EXPECT_EQ(tuner->userChannel, 2);
    answerAndEnd(link->posted.size() - 1);
    front->tunerChangeBackMainScreenChannel(front);
    EXPECT_EQ(tuner->absChannel, second);
    EXPECT_EQ(tuner->userChannel, 4);
}

TEST_F(PipeTest, AudioRecheckPostsOnlyForAChangedStream) {
    front->tunerChangeMainScreenChannel(front, absOf(1));
    EXPECT_EQ(front->tunerRecheckAudioPID(front, absOf(1)), 1);
    EXPECT_TRUE(link->of(Cmd::RestartAudio).empty());
    tuner->audioPID = -5;
    EXPECT_NE(front->tunerRecheckAudioPID(front, absOf(1)), 1);
    EXPECT_EQ(link->of(Cmd::RestartAudio).size(), 1u);
}

TEST_F(PipeTest, AnAnswerOnAnEmptyPipeIsOnlyReported) {
    COrmelStbShowChannelData r;
    EXPECT_FALSE(front->chChangeDone(&r));
    EXPECT_TRUE(log->contains("chCommandPipe is empty this is unexpected"));
}

}  // namespace
