// The proxy's watches on the box clock: the ping, the stream-status watch and its
// notices, the power-down failure timer and the nightly reboot.
#include <gtest/gtest.h>

#include "proxy_test_env.h"

namespace {

using Cmd = KvQSTBCommandInterface;

// Nearly every test drives the proxy by stepping the test clock and then looks at the commands
// sent, the recorded exits or the notice shown. The status tests need an answered channel change
// first.
class Watchdogs : public stb::test::ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        makeProxy();
    }
    // Leaves the proxy on user channel 2 with its ShowChannel request answered by result 0. The
    // status watch tests count their times from the end of this call.
    void tunedChange() {
        tuner->setUserChannelNo(2);
        ASSERT_NE(proxy->tunerChangeChannel(), 0);
        answerLast(Cmd::ShowChannel, 0);
    }
};

TEST_F(Watchdogs, APingEveryTenSeconds) {
    EXPECT_TRUE(sent(Cmd::StbPing).empty());
    advance(9990);
    EXPECT_TRUE(sent(Cmd::StbPing).empty());
    advance(10);
    EXPECT_EQ(sent(Cmd::StbPing).size(), 1u);
    advance(20000);
    EXPECT_EQ(sent(Cmd::StbPing).size(), 3u);
    proxy->powerDown();  // the ping goes on in standby
    // 40000 ms have now passed in all, so the fourth ping is due. Standby neither stops the ping
    // nor restarts its period.
    advance(10000);
    EXPECT_EQ(sent(Cmd::StbPing).size(), 4u);
}

TEST_F(Watchdogs, ACoreThatStopsAnsweringEndsTheApplicationNonZero) {
    tunedChange();
    advance(3000);
    ASSERT_EQ(sent(Cmd::GetVideoStatus).size(), 1u);
    // 3000 + 5900 = 8900 ms since the channel change, with the one request still unanswered. The
    // exit falls due at 9000 ms, which the next step reaches.
    advance(5900);
    EXPECT_TRUE(settings.exits.empty());
    advance(100);
    ASSERT_EQ(settings.exits.size(), 1u);
    EXPECT_NE(settings.exits[0], 0);
    EXPECT_EQ(settings.exits[0], KvQSTBProxy::kCoreSilentExit);
    EXPECT_TRUE(log->contains("Stream status ret event has not come call SYSEXIT now!"));
}

TEST_F(Watchdogs, TheOrderOfTheRequestAndTheCheckDoesNotMatter) {
    // With -1 the checking timer is started first, with 1 the requesting timer. Both orders must
    // give the same exit time.
    for (int offset : {-1, 1}) {
        SCOPED_TRACE(offset);
        settings.exits.clear();
        tunedChange();
        // The check runs 1 ms before the request, or 1 ms after it.
        proxy->checkStreamCheckerTimer.stop();
        proxy->streamStatusCheckTimer.stop();
        if (offset < 0) proxy->checkStreamCheckerTimer.start();
        else proxy->streamStatusCheckTimer.start();
        advance(1);
        if (offset < 0) proxy->streamStatusCheckTimer.start();
        else proxy->checkStreamCheckerTimer.start();
        // The timer started first has now run 8901 ms and the other 8900 ms, so neither has
        // reached 9000. The 200 ms that follow take both past it.
        advance(8900);
        EXPECT_TRUE(settings.exits.empty());
        advance(200);
        EXPECT_EQ(settings.exits, std::vector<int>{KvQSTBProxy::kCoreSilentExit});
        // The request of this pass was never answered. Its count must not carry over into the
        // second pass.
        proxy->streamStatusRequests = 0;
    }
}

TEST_F(Watchdogs, TheStatusAskedWhenAPlayBarClosesHasItsFullTimeToAnswer) {
    tunedChange();
    // A play bar's job runs past the watch's first request, which it skips.
    stb::test::StandInPlayBar::Options options;
    options.jobId = 7;
    auto* bar = new stb::test::StandInPlayBar(QStringLiteral("videoPanelRecord"), proxy, options);
    proxy->addItem(bar);
    proxy->videoPanel = bar;
    // Two request periods of 3000 ms go by while the bar is the video panel, and neither sends a
    // request.
    advance(6000);
    EXPECT_TRUE(sent(Cmd::GetVideoStatus).empty());
    // The bar closes: live TV's status is asked at once, and the core has the watch's
    // whole bound to answer.
    proxy->stopVideoJob(false);
    ASSERT_EQ(sent(Cmd::GetVideoStatus).size(), 1u);
    // This is 10900 ms after the channel change, beyond the 9000 ms at which a silent core is
    // otherwise given up. No exit here shows that the time counts from the request just sent.
    advance(4900);
    EXPECT_TRUE(settings.exits.empty()) << "ended before the core could answer";
    advance(1200);
    EXPECT_EQ(settings.exits, std::vector<int>{KvQSTBProxy::kCoreSilentExit});
}

TEST_F(Watchdogs, AnAnsweringCoreIsAskedEveryThreeSecondsAndTheCheckStops) {
    tunedChange();
    for (int i = 1; i <= 5; ++i) {
        advance(3000);
        ASSERT_EQ(sent(Cmd::GetVideoStatus).size(), size_t(i));
        EXPECT_EQ(sent(Cmd::GetVideoStatus).back().channel, tuner->absChannel);
        // Result 0 with these values raises no notice. Each answer also clears the way for the
        // next request, so the count grows by one per 3000 ms.
        answerStatus(0, 0xF, 10.0f, 20.0f);
    }
    EXPECT_FALSE(proxy->checkStreamCheckerTimer.isActive());
    EXPECT_TRUE(settings.exits.empty());
    answerStatus(106, 0, 0, 0);  // no job shows the channel: asked again, no notice
    EXPECT_EQ(notice(), "");
    EXPECT_TRUE(proxy->streamStatusCheckTimer.isActive());
}

// Each row gives the status word, the two signal values, whether the channel has settled, and the
// text expected, where 0 means no notice. Rows sit in pairs around a limit: with a positive snr,
// ber 9 gives text 117 and 10 gives none; with snr 0, ber 2.9 gives 118 and 3.0 none.
TEST_F(Watchdogs, StreamStatusNotices) {
    const struct {
        int word;
        float snr, ber;
        bool settled;
        int item;
    } cases[] = {
        {0, 12.5f, 0, true, 113},   {0, 12.5f, 9, false, 117}, {0xF, 5, 9, true, 117},  {0xF, 5, 10, true, 0},
        {0x7, 5, 20, true, 0},      {0x3, 5, 20, true, 116},   {0xF, 0, 2.9f, true, 118}, {0xF, 0, 3.0f, true, 0},
        {0xF, 0, 2.9f, false, 0},   {0xF, -1, 0, true, 0},
    };
    tunedChange();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // Removes the notice of the row before, which would otherwise still show in a row that
        // expects none.
        proxy->notifyHide();
        proxy->streamStatusCheckTimer.stop();
        // Called directly so that each row has a fresh request for its answer to meet.
        proxy->streamStatusCheck();
        // Settled means strictly more than 5000 ms since the change: 5001 counts, 5000 does not.
        // It is set right before the answer, with no clock step between.
        proxy->channelChangeTime = stb::clock::monotonicMs() - (c.settled ? 5001 : 5000);
        answerStatus(0, c.word, c.snr, c.ber);
        EXPECT_EQ(notice(), c.item ? text(c.item) : QString());
    }
}

TEST_F(Watchdogs, AnUnconfirmedPowerDownEndsTheApplicationAfter30Seconds) {
    proxy->powerDown();
    // The PowerDown request stays unanswered throughout. At 29990 ms nothing has ended, and the
    // last 10 ms complete the 30000.
    advance(29990);
    EXPECT_TRUE(settings.exits.empty());
    advance(10);
    EXPECT_EQ(settings.exits, std::vector<int>{-1});
    EXPECT_TRUE(log->contains("UI based system failure timeout reached - SYSEXIT now!"));
}

TEST_F(Watchdogs, NoStatusRequestsInStandby) {
    tunedChange();
    proxy->powerDown();
    // Long enough for four status requests and for the 9000 ms exit, yet short of the 30000 ms
    // after which the unanswered power-down would itself end the application.
    advance(12000);
    EXPECT_TRUE(sent(Cmd::GetVideoStatus).empty());
    EXPECT_EQ(proxy->streamStatusRequests, 0);
    EXPECT_TRUE(settings.exits.empty() || settings.exits == std::vector<int>{});
}

}  // namespace
