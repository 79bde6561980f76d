// The proxy's side of the timed tasks, the parental time lock and the USB storage
// events, on the control test bed (fake core link, manual box clock): a due reminder asks
// on the application's message panel and switches the proxy's channel; the lock asks for
// the PIN on the numeric panel when the proxy is built outside the allowed hours and
// answers through the PIN module; the watcher's events reach the proxy's notices and
// panels.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <chrono>

#include "KvQApplication.h"
#include "KvQDataTimeProvider.h"
#include "KvQSTBParentalControl.h"
#include "KvQSTBPin.h"
#include "KvQSTBProxyTasks.h"
#include "KvQSTBScheduler.h"
#include "KvQSTBUsbEvents.h"
#include "messagePanel/KvQSTBMessagePanel.h"
#include "numericPanel/KvQNumericPanel.h"
#include "proxy_scheduler_wait.h"
#include "proxy_test_env.h"
#include "usb/usb_disk.h"

namespace {

using Cmd = KvQSTBCommandInterface;

// Friday 2026-12-25 20:00:00 UTC; the tests run in UTC.
constexpr qint64 kFriday20h = 1798228800;

// The hooks the tasks pass on: counts what reaches them.
struct RestHooks : KvQSTBProxyHooks {
    int stops = 0;
    void stopVideoJob(bool) override { ++stops; }
};

class StandInNamed : public KvQSTBNamedComponent {
public:
    explicit StandInNamed(const char* n) { name = QString::fromLatin1(n); }
    void showPanel() override { setVisible(true); }
    void hidePanel() override { setVisible(false); }
};

class ProxyTasks : public stb::test::ProxyTest {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ProxyTest::SetUp();
        clock_->setWall(stb::clock::WallTime(std::chrono::seconds(kFriday20h)));
        KvQDataTimeProvider::getInstance()->blockSignals(true);
        tasks = new KvQSTBProxyTasks(&rest);
        tasks->install();
    }
    void TearDown() override {
        delete KvQSTBScheduler::singelton;  // waits for its writes
        delete tasks;
        ProxyTest::TearDown();
        KvQDataTimeProvider::getInstance()->blockSignals(false);
    }
    // The scheduler with its table loaded and every write so far done.
    KvQSTBScheduler* loadedScheduler() { return stb::test::loadedScheduler(tasks, [this] { pump(); }); }
    void settle(KvQSTBScheduler* s) { stb::test::settleScheduler(s, [this] { pump(); }); }
    // The confirmation of the task with that name is up.
    bool offered(const char* name) { return messageText().contains(QLatin1String(name)); }
    QString messageText() {
        const QString* t = KvQApplication::getMessagePanel()->getDataByName(KvQSTBMessagePanel::MESSAGE_TEXT);
        return t ? *t : QString();
    }
    bool pinAsked() { return KvQApplication::getNumericPanel()->isVisible(); }
    void answerPin(const QString& entry, int action) {
        emit KvQApplication::getNumericPanel()->inputProvided(entry, action);
        pump();
    }

    RestHooks rest;
    KvQSTBProxyTasks* tasks = nullptr;
};

TEST_F(ProxyTasks, DueReminderAsksAndSwitchesTheProxysChannel) {
    makeProxy();
    KvQSTBScheduler* s = loadedScheduler();
    const int channel = absOf(2);
    const qint64 start = kFriday20h + 60;
    s->addOrRemoveSchedTask(1, channel, static_cast<unsigned int>(start), 1800, QStringLiteral("Evening News"));
    settle(s);
    ASSERT_EQ(s->nextTaskRecord().start_epoch, start);
    EXPECT_EQ(tasks->secsToNextTask(), 60);

    advance(49 * 1000);  // offered 10 s before the start
    EXPECT_FALSE(offered("Evening News"));
    advance(1000);
    ASSERT_TRUE(offered("Evening News"));
    EXPECT_TRUE(messageText().contains(QStringLiteral("20:01 ")));

    const size_t shows = sent(Cmd::ShowChannel).size();
    emit KvQApplication::getMessagePanel()->actionSelected(1);
    ASSERT_TRUE(waitFor([&] { return sent(Cmd::ShowChannel).size() > shows; }));
    EXPECT_EQ(sent(Cmd::ShowChannel).back().channel, channel);
    settle(s);
    EXPECT_EQ(s->runningTaskRecord().start_epoch, start);
    EXPECT_GT(s->runningTaskRecord().stb_job, 0);

    // The viewer leaves the channel: another answered change ends the reminder.
    tasks->handleNotifyJobStatus(s->runningTaskRecord().stb_job + 1000);
    EXPECT_EQ(s->runningTaskRecord().start_epoch, 0);
}

TEST_F(ProxyTasks, DeclinedOfferStartsNothing) {
    makeProxy();
    KvQSTBScheduler* s = loadedScheduler();
    s->addOrRemoveSchedTask(1, absOf(3), static_cast<unsigned int>(kFriday20h + 20), 600, QStringLiteral("Film"));
    settle(s);
    advance(10 * 1000);
    ASSERT_TRUE(offered("Film"));
    const size_t shows = sent(Cmd::ShowChannel).size();
    emit KvQApplication::getMessagePanel()->actionSelected(2);
    settle(s);
    EXPECT_EQ(sent(Cmd::ShowChannel).size(), shows);
    EXPECT_EQ(s->runningTaskRecord().start_epoch, 0);
    EXPECT_TRUE(s->taskList().isEmpty());  // a one-time task skipped is gone
}

// A timer recording offered with the start gap, started through the front's record
// command, kept until the end gap has passed, then completed.
TEST_F(ProxyTasks, TimerRecordingStartsThroughTheFrontAndEndsWithTheGaps) {
    makeProxy();
    system.curRecStartGap = 1;
    system.curRecEndGap = 2;
    tasks->recordStart = [this](int channel, const QString& name, unsigned int, int) {
        return front->tunerStartRecord(proxy, channel, "/media/disk1", name.toUtf8().constData());
    };
    KvQSTBScheduler* s = loadedScheduler();
    const int channel = absOf(4);
    const qint64 start = kFriday20h + 120;
    s->addOrRemoveSchedTask(2, channel, static_cast<unsigned int>(start), 300, QStringLiteral("Match"));
    settle(s);
    advance(59 * 1000);
    EXPECT_FALSE(offered("Match"));
    advance(1000);  // one minute ahead
    ASSERT_TRUE(offered("Match"));
    emit KvQApplication::getMessagePanel()->actionSelected(1);
    settle(s);
    ASSERT_EQ(sent(Cmd::StartRecord).size(), 1u);
    EXPECT_EQ(sent(Cmd::StartRecord)[0].channel, channel);
    EXPECT_EQ(s->runningTaskRecord().stb_job, sent(Cmd::StartRecord)[0].id);

    // Until the programme's end plus two minutes it runs; then it is completed.
    advance((60 + 300 + 120 - 1) * 1000);
    settle(s);
    EXPECT_EQ(s->runningTaskRecord().start_epoch, start);
    advance(1000);
    settle(s);
    EXPECT_EQ(s->runningTaskRecord().start_epoch, 0);
    EXPECT_TRUE(s->taskList().isEmpty());
}

// Outside the allowed hours the proxy's construction asks for the PIN; the answers act on
// the proxy.
TEST_F(ProxyTasks, TimeLockAsksAtStartAndAnswersActOnTheProxy) {
    ASSERT_TRUE(KvQSTBPin::set(QStringLiteral("2580")));
    system.curAllowTimeControl = 1;
    system.curAllowFromTime = QStringLiteral("06:00");
    system.curAllowToTime = QStringLiteral("18:00");
    struct Case {
        const char* entry;
        int action;
        bool unlocks;
    } cases[] = {
        {"2580", 1, true},
        {"4862", 1, false},  // the old no-PIN value never unlocks while a PIN is set
        {"1111", 1, false},
        {"", 10, false},     // BACK or no answer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        system.pinEntered = false;
        settings.pinEntered = false;
        settings.powerOnStatus = 2;  // the box was on
        makeProxy();
        ASSERT_TRUE(pinAsked());
        answerPin(QString::fromLatin1(c.entry), c.action);
        EXPECT_EQ(system.pinEntered, c.unlocks);
        EXPECT_EQ(proxy->standby, !c.unlocks);
        if (!c.unlocks) { EXPECT_EQ(sent(Cmd::PowerDown).size(), 1u); }
        if (c.action == 1 && !c.unlocks) { EXPECT_EQ(notice(), text(263)); }
        KvQApplication::getNumericPanel()->setVisible(false);
        delete canvas;  // the proxy with it
        canvas = nullptr;
        makeCanvas();
        settings.canvasPtr = canvas;
    }
}

// At the minute 20:00, as the clock provider published it.
TEST_F(ProxyTasks, TimeLockInsideTheWindowAndOvernight) {
    KvQDataTimeProvider::getInstance()->setDataByName(KvQDataTimeProvider::MINUTE_CHANGE_TIME,
                                                      QStringLiteral("20:00"));
    system.curAllowTimeControl = 1;
    struct Case {
        const char *from, *to;
        bool asks;
    } cases[] = {{"08:00", "22:00", false}, {"19:00", "06:00", false}, {"06:00", "19:59", true},
                 {"21:00", "06:00", true}, {"20:00", "20:00", false}, {"xx", "06:00", true}};
    makeProxy();
    KvQApplication::getNumericPanel()->setVisible(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + "-" + c.to);
        system.curAllowFromTime = QString::fromLatin1(c.from);
        system.curAllowToTime = QString::fromLatin1(c.to);
        EXPECT_EQ(KvQSTBParentalControl::getInstance()->parentalTimeLock(), c.asks);
        KvQApplication::getNumericPanel()->setVisible(false);
    }
}

TEST_F(ProxyTasks, UsbEventsReachTheProxy) {
    makeProxy();
    KvQSTBUsbEvents* usb = tasks->watchUsb();
    ASSERT_EQ(tasks->watchUsb(), usb);
    StandInNamed* browser = new StandInNamed(KvQSTBProxyTasks::kUsbBrowser);
    proxy->addItem(browser);
    browser->setVisible(true);
    proxy->namedPanel = browser;

    // A new disk, told by the automounter's notice folder: the proxy offers the media
    // select panel over the selection maker.
    stb::test::StandInSelectMaker lists;
    KvQSTBProxy::selectMaker = &lists;
    settings.usbPresent = 1;
    settings.usbMountResult = 1;
    const QString folder = QString::fromStdString(hostPath(stb::usb::kNoticeFolder));
    QFile notice1(folder + QStringLiteral("/disk1"));
    ASSERT_TRUE(notice1.open(QIODevice::WriteOnly));
    notice1.close();
    ASSERT_TRUE(waitFor([&] { return proxy->selectPanel != nullptr; }));
    stb::test::StandInList* media = lists.last;
    ASSERT_EQ(proxy->selectPanel, media);
    EXPECT_EQ(media->listKind(), KvQSTBUsbEvents::kMediaSelectKind);
    EXPECT_EQ(media->title, text(275));
    EXPECT_TRUE(media->visible);
    EXPECT_EQ(notice(), text(169));
    EXPECT_FALSE(browser->visible);  // the open USB browser closes on every event

    // The disk goes: the media select panel of kind 3 closes, with the removal notice.
    settings.usbPresent = 0;
    settings.usbMountResult = -1;
    usb->usbMountEvent();
    EXPECT_EQ(notice(), text(170));
    EXPECT_EQ(proxy->selectPanel, nullptr);
}

}  // namespace
