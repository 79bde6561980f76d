// The proxy's reply handler on the fake core link: channel-change outcomes, power-down,
// notices, store retries, unknown commands, and Qt's own events.
#include <gtest/gtest.h>

#include <QMetaObject>

#include "proxy_test_env.h"

namespace {

using Cmd = KvQSTBCommandInterface;

// Drives the proxy's reply handler by sending commands through the control front, answering them
// with chosen error codes on the fake link, and checking what the proxy does next. Effects are
// read from recorded exits and reboots, the hooks' lists, the timers, the notice text and the log.
// Commands and answers go in pairs: answerLast answers the latest command of its kind, so the
// command has to be sent first. Notices and hand-made events are posted, and take effect once the
// posted events are sent.
class Replies : public stb::test::ProxyTest {
protected:
    struct Hooks : KvQSTBProxyHooks {
        void handleNotifyJobStatus(int id) override { jobNotices.push_back(id); }
        void videoJobCollision(int job) override { collisions.push_back(job); }
        std::vector<int> jobNotices, collisions;
    } hooks;
    void SetUp() override {
        ProxyTest::SetUp();
        KvQSTBProxy::hooks = &hooks;
        makeProxy();
    }
    // Posts a change to user channel u and answers it with the code.
    void change(int u, int code) {
        tuner->setUserChannelNo(u);
        // A failed assertion here leaves this helper but not the test that called it.
        ASSERT_NE(proxy->tunerChangeChannel(), 0);
        answerLast(Cmd::ShowChannel, code);
    }
};

TEST_F(Replies, ChannelChangeOutcomes) {
    const struct {
        int code;
        std::vector<int> exits;
        bool tunedAfter, rolledBack, running, noticed;
        // The text item the notice has to begin with; 0 skips that check.
        int noticeItem;
    } cases[] = {
        {0, {}, true, false, true, true, 0},
        {109, {}, false, false, false, true, 120},
        {105, {105}, false, false, false, true, 161},
        {115, {}, true, false, false, true, 119},
        {106, {106}, true, false, false, false, 0},
        {107, {107, 107}, true, false, false, true, 161},
        {2006, {}, true, true, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        settings.exits.clear();
        hooks.jobNotices.clear();
        hooks.collisions.clear();
        proxy->notifyHide();
        proxy->streamStatusCheckTimer.stop();
        proxy->checkStreamCheckerTimer.stop();
        change(2, 0);  // the roll-back point
        // The successful change to channel 2 started both timers and told the job hook. They are
        // stopped and the lists cleared again, so that what is seen below comes from the change to
        // channel 5.
        proxy->streamStatusCheckTimer.stop();
        proxy->checkStreamCheckerTimer.stop();
        settings.exits.clear();
        hooks.jobNotices.clear();
        // Counted after the first change has been answered, so an equal count later shows that the
        // second change's record was returned.
        const size_t usedBefore = front->poolUsed();
        change(5, c.code);
        EXPECT_EQ(settings.exits, c.exits);
        EXPECT_EQ(tuner->tuned, c.tunedAfter);
        EXPECT_EQ(tuner->userChannel, c.rolledBack ? 2 : 5);
        EXPECT_EQ(proxy->streamStatusCheckTimer.isActive(), c.running);
        EXPECT_FALSE(front->chChangeInProgress());  // the pipe moved on
        EXPECT_EQ(front->poolUsed(), usedBefore);    // and the record went back
        EXPECT_EQ(hooks.jobNotices.size(), (c.code == 2006 || c.code == 106) ? 0u : 1u);
        EXPECT_EQ(hooks.collisions.size(), c.code == 2006 ? 1u : 0u);
        // Comparing the beginning allows for text after the item, such as an error code.
        if (c.noticeItem) { EXPECT_TRUE(notice().startsWith(text(c.noticeItem))) << notice().toStdString(); }
    }
    EXPECT_TRUE(log->contains("ErrorCode on ShowChannel Call SYSEXIT now!"));
}

TEST_F(Replies, ASuccessfulChangeWhileTheCheckerRunsLeavesIt) {
    change(2, 0);
    ASSERT_TRUE(proxy->checkStreamCheckerTimer.isActive());
    const int64_t since = proxy->channelChangeTime;
    // Lets the checker use up a second; otherwise a restarted checker would show the same
    // remaining time as one left alone.
    advance(1000);
    const auto left = proxy->checkStreamCheckerTimer.remainingTime();
    proxy->channelChangeTime = since;  // as if no key changed it
    change(3, 0);
    // The status timer starts afresh at 3000 ms, while the checker keeps the time it had left.
    EXPECT_EQ(proxy->streamStatusCheckTimer.remainingTime(), 3000);
    EXPECT_EQ(proxy->checkStreamCheckerTimer.remainingTime(), left);
}

TEST_F(Replies, PowerDownOutcomes) {
    proxy->powerDown();
    answerLast(Cmd::PowerDown, 110);
    EXPECT_EQ(settings.exits, (std::vector<int>{110, 110}));  // the loop ends once, with 110
    EXPECT_TRUE(log->contains("ErrorCode on PowerDown Call REBOOT now! code="));
    // The start-up's own power-down answer, with no power-down of the proxy waiting.
    settings.exits.clear();
    proxy->powerReady = 1;
    // Started by hand, so that the test can see whether the answer stops it.
    proxy->handleSystemFailureTimer.start(30000);
    // Sent through the front with the proxy as sender: the answer reaches the same handler without
    // a call of powerDown().
    front->tunerPowerDownCommand(proxy);
    answerLast(Cmd::PowerDown, 0);
    EXPECT_TRUE(proxy->handleSystemFailureTimer.isActive());
    EXPECT_TRUE(settings.exits.empty());
}

TEST_F(Replies, NoticesReachThePanelsAndFatalOnesReboot) {
    struct Watcher : stb::test::StandInPanel {
        Watcher() : StandInPanel("watcher") { handlesStbExceptions = true; }
        void handleStbException(QEvent* e) override {
            // The code is copied out because Qt deletes a posted event after delivering it.
            codes.push_back(static_cast<COrmelQtEvent*>(e)->getData()->getImmediate());
        }
        std::vector<int> codes;
    };
    auto* watcher = new Watcher();
    proxy->addItem(watcher);
    // Codes 5000 to 5050 reboot, both ends included; 4999 and 5051 lie just outside. The watching
    // panel gets the code either way.
    const std::pair<int, int> cases[] = {{5000, 1}, {5050, 1}, {4999, 0}, {5051, 0}, {3003, 0}, {3005, 0}};
    for (auto [code, reboots] : cases) {
        settings.reboots = 0;
        link->notice(proxy, code, 7);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(settings.reboots, reboots) << code;
        EXPECT_EQ(watcher->codes.back(), code);
    }
    EXPECT_TRUE(log->contains("Unknown source of DataObj ptr*="));  // the core's records go
    link->notice(proxy, 3001);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(proxy->estreamUpdateTimer.isActive());
    const size_t stores = sent(Cmd::StoreConfigurationDatabase).size();
    link->notice(proxy, 3002);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(sent(Cmd::StoreConfigurationDatabase).size(), stores + 1);
}

TEST_F(Replies, FailedStoresAreRetriedUntilOneSucceeds) {
    front->tunerStoreDatabases(proxy);
    // A failed store of the databases starts the retry timer. Each 300000 ms step then sends one
    // configuration store, and a failed answer (120) leads to another. The answer 0 stops the
    // timer.
    answerLast(Cmd::StoreDatabases, 121);
    ASSERT_TRUE(proxy->retryConfDBSaveTimer.isActive());
    const size_t stores = sent(Cmd::StoreConfigurationDatabase).size();
    advance(300000);
    ASSERT_EQ(sent(Cmd::StoreConfigurationDatabase).size(), stores + 1);  // retried as a configuration store
    answerLast(Cmd::StoreConfigurationDatabase, 120);
    advance(300000);
    ASSERT_EQ(sent(Cmd::StoreConfigurationDatabase).size(), stores + 2);
    answerLast(Cmd::StoreConfigurationDatabase, 0);
    EXPECT_FALSE(proxy->retryConfDBSaveTimer.isActive());
}

TEST_F(Replies, AFatalCodeOnAnyReplyShowsTheCodedNoticeAndExits) {
    front->tunerChangeVolumeUp(proxy, 10);
    answerLast(Cmd::VolumeUp, 113);
    EXPECT_EQ(settings.exits, std::vector<int>{113});
    // The notice carries the code after the text: 113 becomes " E113".
    EXPECT_EQ(notice(), text(161) + " E113");
    EXPECT_TRUE(log->contains("Reboot on Proxy error="));
    settings.exits.clear();
    front->tunerChangeVolumeUp(proxy, 10);
    answerLast(Cmd::VolumeUp, 117);  // not fatal
    EXPECT_TRUE(settings.exits.empty());
}

TEST_F(Replies, UnknownCommandsAndFactoryResets) {
    // Taken from the front's pool, so the count read below already includes this record. One less
    // afterwards shows that the handler returns the record even for a command it does not know.
    auto* r = front->getDataObj();
    r->setSender(proxy);
    r->setCommand(static_cast<Cmd::Command>(40));
    r->setErrorCode(0);
    auto* e = new COrmelQtEvent(link->eventType);
    e->setData(r);
    const size_t used = front->poolUsed();
    QCoreApplication::postEvent(proxy, e);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(log->contains("Event was unknown cmd="));
    EXPECT_EQ(front->poolUsed(), used - 1);
    front->tunerRestoreFactorySettings(proxy);
    // The reboot follows although the answer carries the nonzero code 3.
    answerLast(Cmd::RestoreFactorySettings, 3);
    EXPECT_EQ(settings.reboots, 1);
}

TEST_F(Replies, QtsOwnEventsStillReachTheProxy) {
    bool ran = false;
    // A queued call reaches the proxy as an event of Qt's own type. If the proxy's event handler
    // kept events it does not recognise instead of passing them on, the lambda would not run.
    QMetaObject::invokeMethod(proxy, [&] { ran = true; }, Qt::QueuedConnection);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(ran);
}

}  // namespace
