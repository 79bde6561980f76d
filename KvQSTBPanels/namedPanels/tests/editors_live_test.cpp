// The channel-list, parental and schedule editors on the core's real parts and the swept
// generated air, wired as start-up wires them with the product's panel factory and the
// live-TV presentation: the lists the editors leave are the ones the channel keys zap
// through on the live box, and the schedule the editor leaves is the one the scheduler
// offers and the core tunes when its time comes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KvQApplication.h"
#include "KvQBoxTimer.h"
#include "KvQDataTimeProvider.h"
#include "KvQGUIListView.h"
#include "channel_marking.h"
#include "KvQKeys.h"
#include "KvQSTBChannelEdit.h"
#include "KvQSTBPanelFactory.h"
#include "KvQSTBParentalChEdit.h"
#include "KvQSTBScheduleEdit.h"
#include "KvQSTBScheduler.h"
#include "clock/clock.h"
#include "core_live_shot.h"
#include "ice/ice_video_state.h"
#include "info_test_env.h"
#include "messagePanel/KvQSTBMessagePanel.h"
#include "numericPanel/KvQNumericPanel.h"
#include "ormelStbParts.h"
#include "proxy_air_services.h"
#include "proxy_live_env.h"
#include "proxy_scheduler_wait.h"
#include "proxy_screen_env.h"
#include "schedule_editing.h"
#include "testing/subprocess.h"
#include "videoprov/provider_harness.h"

namespace {

using namespace KvQKey;
using stb::test::Tuned;

class EditorsOnLiveCore : public stb::test::SuiteOnTheScreen<stb::test::InfoTest> {
protected:
    static void SetUpTestSuite() { keepDirectFB("editors_live"); }
    void SetUp() override {
        InfoTest::SetUp();
        ASSERT_EQ("", stb::test::layLiveBox(rootDir()));
    }
    // The product on the real core with the live-TV presentation and the product's panels;
    // the box clock as laid (real time) unless a test installs its own first.
    void startBox() {
        KvQDataTimeProvider::getInstance()->tick();
        ASSERT_TRUE(db->updateLCNumbering());
        makeProvider(true, true, KvQSTBPanelFactory::getInstance());
        ASSERT_TRUE(front->isSTBLinkOK());
    }
    void TearDown() override {
        if (!manualClock) {
            InfoTest::TearDown();
        } else {
            stb::test::stopWithTheClockMoving([this](int ms) { advanceMs(ms); }, [this] { InfoTest::TearDown(); });
        }
        installOrmelStbParts(COrmelStbParts{});
    }
    // A key as the canvas dispatches it, then what it started.
    void key(int code) {
        press(code);
        release(code);
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        paint();
    }
    bool changeDone() {
        return until([&] { return !front->chChangeInProgress() && !front->hasDeferredRequest(); });
    }
    void tuneTo(int userChannel) {
        tuner->setUserChannelNo(userChannel);
        proxy->requestChannelChange(tuner->absChannel);
        ASSERT_TRUE(changeDone());
    }
    const stb::air::AirService* serviceAt(int absChannel) {
        return stb::test::serviceOf(hostPath("/tmp/dvb_info.db"), absChannel);
    }
    // A free television service: the core shows its pictures once tuned.
    bool showsPictures(int absChannel) {
        const stb::air::AirService* s = serviceAt(absChannel);
        return s && s->width != 0 && !s->scrambled;
    }
    bool videoOf(int absChannel) {
        const stb::air::AirService* s = serviceAt(absChannel);
        return s && until([&] { return ICE_VideoPid(&stb::ice::videoState()) == stb::test::videoPid(*s); });
    }
    // Waits for the condition; on the manual box clock the clock moves with real time
    // meanwhile (the core's own bounded waits take real time). Bounded only against a hang.
    bool until(const std::function<bool()>& done) {
        if (!manualClock) return waitFor(done);
        for (int moved = 0; !done(); moved += 10) {
            if (moved > 120000) return false;
            advanceMs(10);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            KvQBoxTimer::fireDue();
            QThread::msleep(10);
        }
        return true;
    }

    std::string confSql(const std::string& q) {
        const auto r = stb::test::runProcess(
            {"sqlite3", "-cmd", ".timeout 60000", "-ascii", hostPath("/tmp/dvb_conf_1.0.db"), q}, {}, {}, 600000);
        return r.exitStatus == 0 ? r.out : "error: " + stb::test::describe(r);
    }
    std::string user() { return std::to_string(system.userId); }
    // The user's list as channel numbers in numbering order.
    std::vector<int> userList() {
        std::vector<int> out;
        const std::string s =
            confSql("SELECT channel FROM user_channels WHERE user=" + user() + " ORDER BY user_chno");
        for (size_t at = 0; at < s.size();) {
            const size_t e = s.find('\x1e', at);
            out.push_back(std::atoi(s.substr(at, e - at).c_str()));
            at = e == std::string::npos ? s.size() : e + 1;
        }
        return out;
    }
    std::string numbering() {
        return confSql("SELECT group_concat(user_chno) FROM (SELECT user_chno FROM user_channels WHERE user=" + user() +
                       " ORDER BY user_chno)");
    }
    static std::string oneTo(size_t n) {
        std::string s;
        for (size_t i = 1; i <= n; ++i) s += (i > 1 ? "," : "") + std::to_string(i);
        return s + "\x1e";
    }
    template <class T>
    T* openPanel(const char* name) {
        proxy->showNamedPanel(QString::fromLatin1(name));
        settle();
        return dynamic_cast<T*>(proxy->namedPanel);
    }
    void mark(KvQSTBChannelListsEdit* e, bool left, int channel) {
        stb::test::markChannel(e, left, channel, [this](int code) { key(code); });
    }
    static bool holds(const QVector<KvQSTBChannelRow>& rows, int channel) {
        return std::any_of(rows.begin(), rows.end(), [channel](const KvQSTBChannelRow& r) { return r.channel == channel; });
    }
    // CHANNEL_UP, then the core's change to the channel.
    void channelUpLandsOn(int absChannel) {
        key(CHANNEL_UP);
        EXPECT_TRUE(until([&] { return tuner->absChannel == absChannel; }))
            << "on " << tuner->absChannel << ", not " << absChannel;
        ASSERT_TRUE(changeDone());
        if (showsPictures(absChannel)) {
            EXPECT_TRUE(videoOf(absChannel)) << ICE_VideoPid(&stb::ice::videoState());
        }
    }

    bool manualClock = false;  // the test's manual box clock drives the core
};

TEST_F(EditorsOnLiveCore, TheChannelKeysZapOnlyTheServicesTheChannelListEditorKept) {
    ASSERT_NO_FATAL_FAILURE(startBox());
    ASSERT_NO_FATAL_FAILURE(tuneTo(1));
    const std::vector<int> before = userList();
    std::vector<int> kept;  // three services with pictures, none next to another
    for (size_t i = 0, last = 0; i < before.size() && kept.size() < 3; ++i)
        if (showsPictures(before[i]) && (kept.empty() || i > last + 1)) {
            kept.push_back(before[i]);
            last = i;
        }
    ASSERT_EQ(kept.size(), 3u) << ::testing::PrintToString(before);

    auto* e = openPanel<KvQSTBChannelEdit>("editChannelsPanel");
    ASSERT_NE(e, nullptr);
    key(CURSOR_RIGHT);  // nothing marked on the left: to the user's list
    ASSERT_TRUE(e->rightList()->isSelected());
    for (int ch : before)
        if (std::find(kept.begin(), kept.end(), ch) == kept.end()) {
            ASSERT_NO_FATAL_FAILURE(mark(e, false, ch));
        }
    key(CURSOR_LEFT);  // removes the marked
    EXPECT_EQ(userList(), kept);
    EXPECT_EQ(numbering(), oneTo(kept.size()));
    key(FAVORITES);  // closes the editor
    ASSERT_EQ(proxy->namedPanel, nullptr);
    settle();

    // From user channel 1 the channel keys bring the kept services in turn, then the first.
    ASSERT_NO_FATAL_FAILURE(tuneTo(1));
    ASSERT_EQ(tuner->absChannel, kept[0]);
    for (size_t i = 1; i <= kept.size(); ++i) ASSERT_NO_FATAL_FAILURE(channelUpLandsOn(kept[i % kept.size()]));
    const Tuned t = stb::test::tunedOf(hostPath("/tmp/dvb_info.db"), kept[0]);
    ASSERT_NE(t.service, nullptr);
    const stb::corelive::ShotMatch shot = stb::corelive::waitForPictureOf(
        stb::videoprov::test::airFile(rootDir(), t.hz), *t.service, false, screenRoot());
    EXPECT_TRUE(shot.matched) << t.service->name << ": best PSNR " << shot.best << " " << shot.why;

    // A list emptied, then filled in the editor: closing it tunes user channel 1.
    ASSERT_EQ(confSql("DELETE FROM user_channels WHERE user=" + user()), "");
    e = openPanel<KvQSTBChannelEdit>("editChannelsPanel");
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->edited().isEmpty());
    ASSERT_NO_FATAL_FAILURE(mark(e, true, kept[1]));
    key(CURSOR_RIGHT);
    EXPECT_EQ(userList(), std::vector<int>{kept[1]});
    key(FAVORITES);
    EXPECT_TRUE(until([&] { return tuner->userChannel == 1 && tuner->absChannel == kept[1]; }));
    ASSERT_TRUE(changeDone());
    EXPECT_TRUE(videoOf(kept[1])) << "user channel 1 is not tuned";
}

TEST_F(EditorsOnLiveCore, AChannelBlockedInTheParentalEditorIsNeverLandedOnByTheChannelKeys) {
    ASSERT_NO_FATAL_FAILURE(startBox());
    const std::vector<int> before = userList();
    auto* p = openPanel<KvQSTBParentalChEdit>("parentChannelsPanel");
    ASSERT_NE(p, nullptr);
    // A service the editor offers with a neighbour on each side in the user's list.
    size_t at = 0;
    for (size_t i = 1; i + 1 < before.size() && !at; ++i)
        if (holds(p->offered(), before[i])) at = i;
    ASSERT_GT(at, 0u) << ::testing::PrintToString(before);
    const int blocked = before[at];
    ASSERT_NO_FATAL_FAILURE(mark(p, true, blocked));
    key(CURSOR_RIGHT);
    std::vector<int> kept = before;
    kept.erase(kept.begin() + std::ptrdiff_t(at));
    EXPECT_EQ(userList(), kept);
    EXPECT_EQ(numbering(), oneTo(kept.size()));
    key(EXIT);
    settle();
    ASSERT_EQ(proxy->namedPanel, nullptr);

    // From its former neighbour CHANNEL_UP goes on to the next service, no PIN asked.
    ASSERT_NO_FATAL_FAILURE(tuneTo(int(at)));
    ASSERT_EQ(tuner->absChannel, before[at - 1]);
    ASSERT_NO_FATAL_FAILURE(channelUpLandsOn(before[at + 1]));
    EXPECT_FALSE(KvQApplication::getNumericPanel()->isOpen());
}

// 2026-12-27 20:00 UTC, the first evening of the swept guide; the tests run in UTC.
constexpr qint64 kEvening = 1798329600 + 20 * 3600;

class ScheduleOnLiveCore : public EditorsOnLiveCore {
protected:
    void SetUp() override {
        EditorsOnLiveCore::SetUp();
        if (HasFatalFailure()) return;
        // The box clock: the test's manual one, for the threads the core starts from now on.
        stb::clock::setClock(clock_);
        manualClock = true;
        setWall(kEvening);
        ASSERT_NO_FATAL_FAILURE(startBox());
        ASSERT_NO_FATAL_FAILURE(tuneTo(1));
        ASSERT_TRUE(until([&] { return front->poolUsed() == 0; }));
        scheduler = KvQSTBScheduler::getTaskScheduler();
        settleScheduler();
    }
    void settleScheduler() {
        stb::test::settleScheduler(scheduler, [this] { pump(); });
        settle();
    }
    // The task of the channel and start: the repeat rule (1 daily), the operation (0 apply, 2 delete).
    void operate(KvQSTBScheduleEdit* e, int channel, unsigned int start, int repeat, int operation) {
        const int row = stb::test::scheduleRowOf(e, channel, start);
        ASSERT_GE(row, 0) << "no row of the task on " << channel << " at " << start;
        ASSERT_NO_FATAL_FAILURE(stb::test::operateScheduleTask(e, row, repeat, operation, [this](int code) { key(code); }));
        settleScheduler();
    }
    // The scheduler's offer of the show is up (the message panel open on its task).
    bool offered(const char* show) {
        return KvQApplication::getMessagePanel()->isOpen() &&
               scheduler->nextTaskRecord().task_params == QLatin1String(show);
    }
    // Moves the box clock to the time once every request to the core is answered (the
    // watches on the core judge requests by their age on the box clock).
    void jumpTo(qint64 wall) {
        ASSERT_TRUE(until([&] { return front->poolUsed() == 0; }));
        const qint64 now = KvQSTBScheduler::nowEpoch();
        ASSERT_LT(now, wall);
        advanceMs(int((wall - now) * 1000));
        settle();
        KvQBoxTimer::fireDue();
        settle();
    }

    KvQSTBScheduler* scheduler = nullptr;
};

TEST_F(ScheduleOnLiveCore, TheTaskTheEditorLeftFiresAsChangedAndTheDeletedOneNever) {
    // Two reminders as the guides set them, on two services with pictures.
    std::vector<int> withPictures;
    for (int ch : userList())
        if (showsPictures(ch) && ch != tuner->absChannel) withPictures.push_back(ch);
    ASSERT_GE(withPictures.size(), 2u);
    const int earlyCh = withPictures[0], lateCh = withPictures[1];
    const unsigned int early = unsigned(kEvening + 1800), late = unsigned(kEvening + 3600);
    scheduler->addOrRemoveSchedTask(1, earlyCh, early, 1800, QStringLiteral("Early Show"));
    scheduler->addOrRemoveSchedTask(1, lateCh, late, 1800, QStringLiteral("Late Show"));
    settleScheduler();
    ASSERT_EQ(scheduler->taskList().size(), 2);

    // In the editor: the early one deleted, the late one made daily.
    auto* e = openPanel<KvQSTBScheduleEdit>("scheduleEditPanel");
    ASSERT_NE(e, nullptr);
    ASSERT_NO_FATAL_FAILURE(operate(e, earlyCh, early, 0, 2));
    ASSERT_NO_FATAL_FAILURE(operate(e, lateCh, late, 1, 0));
    EXPECT_EQ(confSql("SELECT channel, start_epoch, repeat_time FROM timed_tasks"),
              std::to_string(lateCh) + "\x1f" + std::to_string(late) + "\x1f" "1\x1e");
    const QList<KvQSTBSchedulerTask> listed = scheduler->taskList();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].channel, lateCh);
    EXPECT_EQ(listed[0].repeat_time, int(KvQSTBSchedulerTask::Daily));
    key(EXIT);
    settle();

    // The deleted one's time passes without an offer: the late one is next.
    ASSERT_NO_FATAL_FAILURE(jumpTo(early - 5));
    EXPECT_FALSE(KvQApplication::getMessagePanel()->isOpen()) << "an offer of the deleted task";
    EXPECT_EQ(scheduler->nextTaskRecord().channel, lateCh);

    // Its reminder comes ahead of its start; accepted, the core tunes its service.
    ASSERT_NO_FATAL_FAILURE(jumpTo(late - KvQSTBScheduler::kReminderLeadSecs - 1));
    ASSERT_TRUE(until([&] { return offered("Late Show"); }));
    emit KvQApplication::getMessagePanel()->actionSelected(1);
    settle();
    EXPECT_TRUE(until([&] { return tuner->absChannel == lateCh; })) << tuner->absChannel;
    ASSERT_TRUE(changeDone());
    EXPECT_TRUE(videoOf(lateCh)) << ICE_VideoPid(&stb::ice::videoState());

    // Past its end the daily task waits for tomorrow's start.
    ASSERT_NO_FATAL_FAILURE(jumpTo(late + 1800 + 1));
    EXPECT_TRUE(until([&] {
        settleScheduler();
        return confSql("SELECT start_epoch, repeat_time FROM timed_tasks WHERE channel=" + std::to_string(lateCh)) ==
               std::to_string(late + 86400) + "\x1f" "1\x1e";
    })) << confSql("SELECT * FROM timed_tasks");
}

}  // namespace
