// The recording and time-shift keys with stand-ins for the panel factory and its play
// bars: the clock and storage checks and their notices, the requests for the play bar,
// the keys meeting a running job, and a play bar whose job did not start.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <chrono>

#include "KvQApplication.h"
#include "KvQDataProvider.h"
#include "messagePanel/KvQSTBMessagePanel.h"
#include "proxy_test_env.h"

namespace {

constexpr int PVR = KvQSTBProxy::DIKS_PVR_KEY, PLAYPAUSE = KvQSTBProxy::DIKS_PLAYPAUSE_KEY,
              RECORD = KvQSTBProxy::DIKS_RECORD_KEY;

// The factory's play bars publish job 7 unless told otherwise, and start nothing.
class Factory : public stb::test::StandInPlayBarMaker {
public:
    Factory() : StandInPlayBarMaker(noProxy) { options.jobId = 7; }
    KvQSTBProxy* noProxy = nullptr;
};
using PlayBar = stb::test::StandInPlayBar;

int hidesOf(const PlayBar* bar) {
    return int(std::count(bar->calls.begin(), bar->calls.end(), "hidePanel"));
}

class Jobs : public KvQSTBProxyHooks {
public:
    void videoJobCollision(int key) override { collisions.push_back(key); }
    void stopVideoJob(bool restore) override { stops.push_back(restore); }
    std::vector<int> collisions;
    std::vector<bool> stops;
};

class JobKeys : public stb::test::ProxyTest {
protected:
    // The text of the application's modal message, cleared first so that an earlier
    // case's message does not count.
    QString message() { return *KvQApplication::getMessagePanel()->getDataByName(KvQSTBMessagePanel::MESSAGE_TEXT); }
    void clearMessage() { KvQApplication::getMessagePanel()->setDataByName(KvQSTBMessagePanel::MESSAGE_TEXT, ""); }
    void SetUp() override {
        ProxyTest::SetUp();
        KvQSTBProxy::panelMaker = &factory;
        KvQSTBProxy::hooks = &jobs;
        makeProxy();
        settings.usbPresent = 1;
        tuner->setUserChannelNo(2);
    }
    void key(int code, bool repeated = false) {
        QKeyEvent e(QEvent::KeyPress, code, Qt::NoModifier, QString(), repeated);
        proxy->handleKeyPress(&e);
    }
    void setWallSecs(int64_t s) { clock_->setWall(stb::clock::WallTime(std::chrono::seconds(s))); }
    Factory factory;
    Jobs jobs;
};

TEST(JobKeyRequests, FieldsAfterTheNameEachAfterA0x0C) {
    const QString sep(QChar(0x0C));
    EXPECT_EQ(KvQSTBProxy::videoJobRequest(RECORD, 12), "videoPanelRecord" + sep + sep + "12" + sep + "0" + sep + "0");
    EXPECT_EQ(KvQSTBProxy::videoJobRequest(PVR, 12), "videoPanelTimeshift" + sep + sep + "12");
    EXPECT_EQ(KvQSTBProxy::videoJobRequest(PLAYPAUSE, 3), "videoPanelTimeshiftPause" + sep + sep + "3");
}

TEST_F(JobKeys, EachKeyOpensItsPlayBarOnTheCurrentChannel) {
    struct Case {
        int key;
        const char* name;
        bool removeLeftovers;
    };
    for (const Case& c : {Case{PVR, "videoPanel:Timeshift", true}, Case{PLAYPAUSE, "videoPanel:Timeshift:Pause", true},
                          Case{RECORD, "videoPanel:Record", false}}) {
        SCOPED_TRACE(c.name);
        info->panelShow();
        list->setVisible(true);
        settings.usableChecks.clear();
        key(c.key);
        ASSERT_NE(factory.last, nullptr);
        EXPECT_EQ(factory.requests.back(), KvQSTBProxy::videoJobRequest(c.key, tuner->absChannel));
        EXPECT_EQ(settings.usableChecks, std::vector<bool>{c.removeLeftovers});
        EXPECT_EQ(proxy->videoPanel, factory.last);
        EXPECT_EQ(factory.last->getName(), c.name);
        EXPECT_TRUE(factory.last->visible);
        EXPECT_TRUE(factory.last->isEnabled());
        EXPECT_EQ(proxy->namedPanel, nullptr);  // a play bar from the keys is no named panel
        EXPECT_FALSE(info->visible);
        EXPECT_FALSE(list->visible);
        EXPECT_EQ(notice(), "");  // the loading notice ended
        EXPECT_FALSE(proxy->notifyPinned);
        EXPECT_TRUE(jobs.stops.empty());
        // What the job's own end does: the play bar goes.
        proxy->videoPanel->setDelete();
        proxy->videoPanel = nullptr;
    }
    EXPECT_TRUE(jobs.collisions.empty());
}

TEST_F(JobKeys, RefusalsAndTheirNotices) {
    struct Case {
        const char* what;
        int64_t wall;
        int usb, usable;
        bool writable;
        int key, item;
    };
    const Case cases[] = {
        {"clock not set", 85999, 1, 1, true, RECORD, 213},
        {"no storage", 1700000000, 0, 1, true, PVR, 174},
        {"read-only, whatever the check said", 1700000000, 1, 3, false, RECORD, 270},
        {"smaller than 1 GiB", 1700000000, 1, 2, true, PVR, 171},
        {"too full", 1700000000, 1, 3, true, PLAYPAUSE, 172},
        {"storage gone since", 1700000000, 1, 4, true, RECORD, 174},
        {"an unknown answer", 1700000000, 1, 0, true, RECORD, 174},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setWallSecs(c.wall);
        settings.usbPresent = c.usb;
        settings.usable = c.usable;
        settings.writable = c.writable;
        proxy->notifyHide();
        key(c.key);
        EXPECT_EQ(notice(), text(c.item));
        EXPECT_EQ(proxy->notifyHideTimer.remainingTime(), 3000);
        EXPECT_EQ(proxy->videoPanel, nullptr);
    }
    EXPECT_TRUE(factory.requests.empty());
    EXPECT_TRUE(jobs.collisions.empty());
}

TEST_F(JobKeys, AtExactlyTheClockLimitTheKeyGoesOn) {
    setWallSecs(86000);
    key(RECORD);
    EXPECT_EQ(factory.requests.size(), 1u);
}

TEST_F(JobKeys, AutoRepeatDoesNothing) {
    key(PVR, true);
    key(RECORD, true);
    EXPECT_TRUE(factory.requests.empty());
    EXPECT_EQ(notice(), "");
}

TEST_F(JobKeys, WithAPlayBarTheKeysMeetItsJob) {
    key(PVR);
    PlayBar* bar = factory.last;
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->visible);
    key(PLAYPAUSE);  // never hides a visible play bar
    EXPECT_EQ(jobs.collisions, std::vector<int>{PLAYPAUSE});
    EXPECT_TRUE(bar->visible);
    key(PVR);  // the others do
    EXPECT_EQ(jobs.collisions, (std::vector<int>{PLAYPAUSE, PVR}));
    EXPECT_FALSE(bar->visible);
    EXPECT_EQ(hidesOf(bar), 1);
    bar->hidePending = false;  // the screen was drawn since
    key(RECORD);  // hidden: to the job, nothing hidden
    EXPECT_EQ(jobs.collisions, (std::vector<int>{PLAYPAUSE, PVR, RECORD}));
    EXPECT_EQ(hidesOf(bar), 1);
    settings.usbPresent = 0;  // hidden and the storage gone
    key(PVR);
    EXPECT_EQ(jobs.collisions.size(), 3u);
    EXPECT_EQ(notice(), text(174));
    EXPECT_EQ(factory.requests.size(), 1u);
    EXPECT_EQ(proxy->videoPanel, bar);
}

TEST_F(JobKeys, AJobThatDidNotStartIsReportedAndItsPlayBarClosed) {
    clearMessage();
    factory.options.jobId = 0;
    key(RECORD);
    EXPECT_EQ(message(), text(181));
    EXPECT_EQ(jobs.stops, std::vector<bool>{false});
}

TEST_F(JobKeys, NoPlayBarFromTheFactoryIsAJobThatDidNotStart) {
    clearMessage();
    factory.refuse = true;
    key(PVR);
    EXPECT_EQ(factory.requests.size(), 1u);
    EXPECT_EQ(proxy->videoPanel, nullptr);
    EXPECT_EQ(notice(), "");
    EXPECT_FALSE(proxy->notifyPinned);
    EXPECT_EQ(message(), text(181));
    key(PVR);  // still live television: a new try
    EXPECT_EQ(factory.requests.size(), 2u);
    EXPECT_TRUE(jobs.collisions.empty());
}

}  // namespace

namespace {

// STOP ends the play bar's job on the core before the play bar closes: closing it alone
// would leave the job running with nothing on screen to end it.
TEST_F(JobKeys, StopEndsThePlayBarsJobThenClosesIt) {
    key(0xF052);  // no play bar: nothing to stop
    EXPECT_TRUE(sent(KvQSTBCommandInterface::Stop).empty());
    EXPECT_EQ(jobs.stops, std::vector<bool>{false});
    jobs.stops.clear();

    key(RECORD);
    ASSERT_NE(proxy->videoPanel, nullptr);
    key(0xF052);
    const auto stops = sent(KvQSTBCommandInterface::Stop);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].record->getJobID(), factory.options.jobId);
    EXPECT_EQ(jobs.stops, std::vector<bool>{false});
}

}  // namespace
