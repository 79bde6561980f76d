// Timed tasks on the shipped configuration database and the box clock: the list and its
// table, the offer, start and end of reminders and recordings with the recording gaps,
// repeats, restarts of the scheduler, clock jumps and overlapping tasks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <memory>

#include "KvQDataTimeProvider.h"
#include "KvQSTBScheduler.h"
#include "KvQSTBSchedulerPeer.h"
#include "KvQShapeComponent.h"
#include "clock/clock.h"
#include "database_test_env.h"
#include "testing/subprocess.h"

namespace {

using namespace std::chrono_literals;

// The proxy as the scheduler sees it: records every call, answers as told.
struct Peer : KvQSTBSchedulerPeer {
    bool wakes = false;  // powerUp leaves standby
    int nextJob = 100;   // identifier of the next start; 0 makes starts fail
    int powerUps = 0, powerDowns = 0, stops = 0, stores = 0, editorReloads = 0;
    int startGap = 0, endGap = 0;
    QStringList confirmations;
    struct Start {
        int kind, channel;
        QString name;
        unsigned int start;
        int duration, id;
    };
    std::vector<Start> starts;

    bool powerUp() override { return ++powerUps, wakes; }
    void powerDown() override { ++powerDowns; }
    int requestChannelChange(int channel) override {
        const int id = nextJob ? nextJob++ : 0;
        starts.push_back({1, channel, {}, 0, 0, id});
        return id;
    }
    int requestRecordStart(int channel, const QString& name, unsigned int start, int duration) override {
        const int id = nextJob ? nextJob++ : 0;
        starts.push_back({2, channel, name, start, duration, id});
        return id;
    }
    void stopVideoJob(bool) override { ++stops; }
    void showCancelOKMessage(const QString& text, const QString&, const QString&, int timeoutMs) override {
        EXPECT_EQ(timeoutMs, 8000);
        confirmations << text;
    }
    void reloadScheduleEditor() override { ++editorReloads; }
    void tunerStoreConfigurationDatabase() override { ++stores; }
    int recStartGap() const override { return startGap; }
    int recEndGap() const override { return endGap; }
};

// Friday 2026-12-25 20:00:00 UTC; the tests run in UTC.
constexpr unsigned int kFriday20h = 1798228800u;

std::shared_ptr<stb::clock::ManualClock> manualClock() {
    static std::shared_ptr<stb::clock::ManualClock> clock = [] {
        auto c = std::make_shared<stb::clock::ManualClock>();
        stb::clock::setClock(c);
        return c;
    }();
    return clock;
}

class SchedulerTest : public stb::test::DatabaseTest {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        DatabaseTest::SetUp();
        clock = manualClock();
        clock->setWall(stb::clock::WallTime(std::chrono::seconds(kFriday20h)));
        // Clock jumps are told by the tests themselves (jumpTo), not by the real-time tick.
        KvQDataTimeProvider::getInstance()->blockSignals(true);
        KvQShapeComponent::KEY_EVENT_ID = 0;
    }
    void TearDown() override {
        stopScheduler();
        DatabaseTest::TearDown();
    }
    KvQSTBScheduler* startScheduler() {
        s = KvQSTBScheduler::getTaskScheduler();
        s->setPeer(&peer);
        EXPECT_TRUE(waitFor([&] { return loaded(); }));
        return s;
    }
    // The load posts its event once done; the list then matches the table.
    bool loaded() {
        s->waitForWrites();
        QCoreApplication::processEvents();
        return true;
    }
    void stopScheduler() {
        delete s;
        s = nullptr;
    }
    void settle() {
        s->waitForWrites();
        QCoreApplication::processEvents();
        s->waitForWrites();
        QCoreApplication::processEvents();
    }
    std::string sql(const std::string& query) {
        s ? s->waitForWrites() : void();
        const auto r = stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", hostPath("/tmp/dvb_conf_1.0.db"), query});
        return r.exitStatus == 0 ? r.out : "error: " + r.err;
    }
    std::string rows() {
        return sql("SELECT task,status,start_epoch,duration,repeat_time,channel,task_params FROM timed_tasks "
                   "ORDER BY start_epoch,channel");
    }
    // The waiting rows of the table and the scheduler's list, as start|channel lines.
    std::string pendingRows() { return sql("SELECT start_epoch,channel FROM timed_tasks WHERE status<2 ORDER BY start_epoch,channel"); }
    std::string listed() {
        QList<KvQSTBSchedulerTask> l = s->taskList();
        std::sort(l.begin(), l.end(), [](const KvQSTBSchedulerTask& a, const KvQSTBSchedulerTask& b) {
            return a.start_epoch != b.start_epoch ? a.start_epoch < b.start_epoch : a.channel < b.channel;
        });
        std::string out;
        for (const KvQSTBSchedulerTask& t : l) out += std::to_string(t.start_epoch) + "|" + std::to_string(t.channel) + "\n";
        return out;
    }
    void putRow(int task, int status, unsigned int start, int duration, int repeat, int channel,
                const char* name, int user = 2) {
        const std::string q = "INSERT INTO timed_tasks (user,task,status,start_epoch,duration,repeat_time,channel,"
                              "serv_name,task_params) VALUES (" +
                              std::to_string(user) + "," + std::to_string(task) + "," + std::to_string(status) +
                              "," + std::to_string(start) + "," + std::to_string(duration) + "," +
                              std::to_string(repeat) + "," + std::to_string(channel) + ",'Svc','" + name + "')";
        ASSERT_EQ(sql(q), "");
    }
    // Moves box time on and lets the timers it passes fire.
    void advance(std::chrono::seconds d) {
        clock->advance(d);
        settle();
    }
    // Sets the wall clock, as a clock set from the broadcast does, and lets the clock
    // provider notice the jump.
    void jumpTo(qint64 epoch) {
        clock->setWall(stb::clock::WallTime(std::chrono::seconds(epoch)));
        KvQDataTimeProvider* p = KvQDataTimeProvider::getInstance();
        p->blockSignals(false);
        p->tick();
        p->blockSignals(true);
        settle();
    }
    // Waits until the peer was asked to confirm `count` tasks in all.
    bool offered(int count) {
        return waitFor([&] { return peer.confirmations.size() >= count; });
    }
    qint64 now() const { return KvQSTBScheduler::nowEpoch(); }
    // Waits for the count-th offer and answers it (1 OK, 2 Cancel).
    bool answer(int count, int returnId) {
        if (!offered(count)) return false;
        s->userReturn(returnId);
        settle();
        return true;
    }

    std::shared_ptr<stb::clock::ManualClock> clock;
    KvQSTBScheduler* s = nullptr;
    Peer peer;
};

TEST_F(SchedulerTest, GuideTogglesATaskAndItsRow) {
    startScheduler();
    s->addOrRemoveSchedTask(2, 1, kFriday20h + 3600, 1800, "Film.Night: the return (1999)");
    settle();
    EXPECT_EQ(rows(), "2|0|1798232400|1800|0|1|Film Night\n");
    EXPECT_EQ(sql("SELECT user FROM timed_tasks"), "2\n");
    QString service, provider;
    db->getChannelInfo(1, nullptr, &service, &provider, true);
    ASSERT_FALSE(service.isEmpty());
    EXPECT_EQ(sql("SELECT serv_name,prov_name FROM timed_tasks"),
              (service + "|" + provider + "\n").toStdString()) << "the names of the channel database";
    EXPECT_EQ(s->showInTaskList(1, kFriday20h + 3600, 1800), 2);
    EXPECT_EQ(s->showInTaskList(1, kFriday20h + 3600, 1700), 0) << "another duration is another programme";
    EXPECT_EQ(s->showInTaskList(2, kFriday20h + 3600, 1800), 0);
    s->addOrRemoveSchedTask(2, 1, kFriday20h + 3600, 1800, "Film.Night: the return (1999)");
    settle();
    EXPECT_EQ(rows(), "");
    EXPECT_EQ(s->showInTaskList(1, kFriday20h + 3600, 1800), 0);

    const std::pair<const char*, const char*> names[] = {
        {"News, weather", "News"}, {"Dr.Who (repeat)", "Dr Who "}, {"Plain title", "Plain title"}, {"", ""}};
    unsigned int start = kFriday20h + 7200;
    for (const auto& [given, stored] : names) {
        s->addOrRemoveSchedTask(1, 3, start, 600, given);
        start += 600;
    }
    settle();
    EXPECT_EQ(sql("SELECT group_concat(task_params,'/') FROM (SELECT task_params FROM timed_tasks ORDER BY start_epoch)"),
              "News/Dr Who /Plain title/\n");
}

// A task toggled off is no longer the next one: nothing waits for it (the nightly reboot
// and a woken box's power-down ask how far the next task is).
TEST_F(SchedulerTest, ATaskToggledOffIsNoLongerTheNextOne) {
    startScheduler();
    s->addOrRemoveSchedTask(1, 2, kFriday20h + 300, 900, "Soon");
    settle();
    ASSERT_EQ(s->secsToNextTask(), 300);
    s->addOrRemoveSchedTask(1, 2, kFriday20h + 300, 900, "Soon");
    settle();
    EXPECT_TRUE(s->taskList().isEmpty());
    EXPECT_EQ(s->secsToNextTask(), -1);
}

TEST_F(SchedulerTest, RapidTogglesOfOneRowLandInOrder) {
    startScheduler();
    // Each toggle is a write of the same row; in any other order than asked the table
    // would end with a stray row or a missing one.
    for (int i = 0; i < 201; ++i) s->addOrRemoveSchedTask(1, 2, kFriday20h + 600, 900, "Toggle");
    settle();
    EXPECT_EQ(rows(), "1|0|1798229400|900|0|2|Toggle\n");
    s->addOrRemoveSchedTask(1, 2, kFriday20h + 600, 900, "Toggle");
    for (int i = 0; i < 100; ++i) {
        s->addOrRemoveSchedTask(2, 4, kFriday20h + 1200, 900, "Other");
        KvQSTBSchedulerTask edited(4, kFriday20h + 1650);  // as the schedule editor holds it
        edited.start_epoch = kFriday20h + 1200;
        edited.duration = 900;
        s->removeSchedTask(edited);
    }
    settle();
    EXPECT_EQ(rows(), "");
    EXPECT_TRUE(s->taskList().isEmpty());
}

TEST_F(SchedulerTest, LoadsWaitingRowsOfEveryUserAndSurvivesARestart) {
    putRow(1, 0, kFriday20h + 900, 600, 0, 2, "Mine");
    putRow(2, 0, kFriday20h + 300, 600, 1, 5, "Theirs", 7);
    putRow(2, 1, kFriday20h - 60, 600, 0, 3, "Running");
    putRow(2, 2, kFriday20h + 100, 600, 0, 1, "Done");
    startScheduler();
    auto channels = [&] {
        QStringList l;
        for (const auto& t : s->taskList()) l << QString::number(t.channel);
        return l.join(',').toStdString();
    };
    EXPECT_EQ(channels(), "2,3,5");
    // The one under way (left running when the application ended) is offered at once.
    ASSERT_TRUE(offered(1));
    EXPECT_TRUE(peer.confirmations[0].contains("Running"));
    s->userReturn(1);
    ASSERT_EQ(peer.starts.size(), 1u);
    EXPECT_EQ(peer.starts[0].kind, 2);
    EXPECT_EQ(peer.starts[0].duration, 540);
    settle();
    EXPECT_EQ(sql("SELECT status,stb_job FROM timed_tasks WHERE channel=3"), "1|100\n");

    stopScheduler();
    startScheduler();
    EXPECT_EQ(channels(), "2,3,5");
    EXPECT_EQ(s->runningTaskRecord().start_epoch, 0u);
}

TEST_F(SchedulerTest, ATaskSetBeforeTheStoredOnesAreLoadedIsKept) {
    if (stb::test::underEmulator()) GTEST_SKIP() << "the host sqlite3's lock does not hold the emulated program here";
    putRow(1, 0, kFriday20h + 900, 600, 0, 2, "Stored");
    // Another connection holds the table, so the scheduler's first load waits while the
    // guide sets a task, as at start-up with the database busy.
    QProcess holder;
    holder.start("sqlite3", {QString::fromStdString(hostPath("/tmp/dvb_conf_1.0.db"))});
    ASSERT_TRUE(holder.waitForStarted());
    holder.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
    ASSERT_TRUE(waitFor([&] { return holder.waitForReadyRead(100) && holder.readAll().contains("held"); }));
    s = KvQSTBScheduler::getTaskScheduler();
    s->setPeer(&peer);
    s->addOrRemoveSchedTask(1, 4, kFriday20h + 1800, 900, "Set now");
    holder.write("COMMIT;\n.quit\n");
    ASSERT_TRUE(holder.waitForFinished());
    settle();
    EXPECT_EQ(listed(), std::to_string(kFriday20h + 900) + "|2\n" + std::to_string(kFriday20h + 1800) + "|4\n");
    EXPECT_EQ(pendingRows(), listed());
}

TEST_F(SchedulerTest, ReminderIsOfferedTenSecondsAheadAndEndsWithTheProgramme) {
    putRow(1, 0, kFriday20h + 100, 600, 0, 4, "Quiz");
    startScheduler();
    EXPECT_EQ(s->secsToNextTask(), 100);
    advance(89s);
    EXPECT_TRUE(peer.confirmations.isEmpty());
    advance(1s);
    ASSERT_TRUE(offered(1));
    EXPECT_TRUE(peer.confirmations[0].contains("20:01 Svc Quiz"));
    s->userReturn(1);
    ASSERT_EQ(peer.starts.size(), 1u);
    EXPECT_EQ(peer.starts[0].kind, 1);
    EXPECT_EQ(peer.starts[0].channel, 4);
    settle();
    EXPECT_EQ(rows(), "1|1|1798228900|600|0|4|Quiz\n");
    EXPECT_EQ(s->secsToNextTask(), -1);
    advance(609s);
    EXPECT_NE(s->runningTaskRecord().start_epoch, 0u);
    advance(1s);
    EXPECT_TRUE(waitFor([&] { return s->runningTaskRecord().start_epoch == 0; }));
    settle();
    EXPECT_EQ(rows(), "");
    EXPECT_EQ(peer.powerDowns, 0) << "no task woke the box";
}

TEST_F(SchedulerTest, RecordingTakesTheGapsOfTheSettings) {
    peer.startGap = 2;
    peer.endGap = 5;
    putRow(2, 0, kFriday20h + 600, 3600, 0, 1, "Match");
    startScheduler();
    advance(479s);
    EXPECT_TRUE(peer.confirmations.isEmpty());
    advance(1s);
    ASSERT_TRUE(offered(1));
    s->userReturn(1);
    ASSERT_EQ(peer.starts.size(), 1u);
    EXPECT_EQ(peer.starts[0].name, "Match");
    EXPECT_EQ(peer.starts[0].start, kFriday20h + 600);
    EXPECT_EQ(peer.starts[0].duration, 120 + 3600 + 300);
    advance(std::chrono::seconds(120 + 3600 + 299));
    EXPECT_NE(s->runningTaskRecord().start_epoch, 0u);
    advance(1s);
    EXPECT_TRUE(waitFor([&] { return s->runningTaskRecord().start_epoch == 0; }));
    settle();
    EXPECT_EQ(rows(), "");
}

TEST_F(SchedulerTest, RepeatsMoveToTheNextStart) {
    // Friday 21:00, one hour long, confirmed and run to its end.
    struct Case {
        int repeat;
        unsigned int next;
    };
    const Case cases[] = {{0, 0}, {1, kFriday20h + 3600 + 86400}, {2, kFriday20h + 3600 + 7 * 86400},
                          {3, kFriday20h + 3600 + 3 * 86400}};
    startScheduler();
    for (const Case& c : cases) {
        SCOPED_TRACE("repeat " + std::to_string(c.repeat));
        clock->setWall(stb::clock::WallTime(std::chrono::seconds(kFriday20h)));
        putRow(2, 0, kFriday20h + 3600, 3600, c.repeat, 6, "Series");
        stopScheduler();
        peer.confirmations.clear();
        startScheduler();
        advance(3600s);
        ASSERT_TRUE(offered(1));
        s->userReturn(1);
        advance(3600s);
        ASSERT_TRUE(waitFor([&] { return s->runningTaskRecord().start_epoch == 0; }));
        // The job's close reaches the scheduler after the end: the task is not completed
        // twice (a daily task would skip a day).
        s->handleNotifyJobStatus(peer.starts.back().id);
        settle();
        EXPECT_EQ(sql("SELECT start_epoch,status,stb_job FROM timed_tasks WHERE channel=6"),
                  c.next ? std::to_string(c.next) + "|0|0\n" : "");
        sql("DELETE FROM timed_tasks");
    }
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(kFriday20h + 3600 + 3 * 86400).date().dayOfWeek(), 1);
}

TEST_F(SchedulerTest, DeclineSkipsAnOccurrence) {
    putRow(1, 0, kFriday20h + 60, 600, 0, 2, "Once");
    putRow(1, 0, kFriday20h + 7200, 600, 1, 3, "Daily");
    startScheduler();
    advance(50s);
    ASSERT_TRUE(answer(1, 2));
    EXPECT_EQ(rows(), "1|0|1798236000|600|1|3|Daily\n");
    EXPECT_EQ(s->secsToNextTask(), 7200 - 50);
    advance(std::chrono::seconds(7200 - 50 - 10));
    ASSERT_TRUE(answer(2, 2));
    EXPECT_EQ(rows(), "1|0|1798322400|600|1|3|Daily\n");
    EXPECT_TRUE(peer.starts.empty());
}

TEST_F(SchedulerTest, ARepeatStepsOverAStartAnotherTaskHas) {
    // Tomorrow's occurrence is also a one-time task of its own: the daily task moves on to
    // the day after, and both are still there after a restart.
    putRow(1, 0, kFriday20h + 60, 600, 1, 3, "Daily");
    putRow(1, 0, kFriday20h + 60 + 86400, 600, 0, 3, "Once");
    startScheduler();
    advance(50s);
    ASSERT_TRUE(answer(1, 2));
    const std::string expected = "1|0|1798315260|600|0|3|Once\n1|0|1798401660|600|1|3|Daily\n";
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(listed(), pendingRows());
    stopScheduler();
    startScheduler();
    advance(60s);
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(listed(), pendingRows());
}

TEST_F(SchedulerTest, ARefusedWriteIsReportedAndTheListFollowsTheTable) {
    // A row the list does not hold (done, by an older program) has the daily task's next
    // start: the table refuses the move.
    putRow(1, 0, kFriday20h + 60, 600, 1, 3, "Daily");
    putRow(1, 2, kFriday20h + 60 + 86400, 600, 0, 3, "Done");
    startScheduler();
    advance(50s);
    ASSERT_TRUE(answer(1, 2));
    settle();
    EXPECT_TRUE(log().join('\n').contains("the task list is read again from the table")) << log().join('\n').toStdString();
    EXPECT_EQ(listed(), pendingRows());
    EXPECT_EQ(sql("SELECT count(*) FROM timed_tasks WHERE task_params='Daily'"), "1\n");
    // Nothing deletes the daily task afterwards: it is still there after a restart.
    advance(3600s);
    stopScheduler();
    startScheduler();
    advance(60s);
    // The list and the table tell the same tasks.
    EXPECT_TRUE(waitFor([&] {
        settle();
        return listed() == pendingRows();
    })) << listed() << " in the list, in the table " << pendingRows();
    EXPECT_EQ(sql("SELECT count(*) FROM timed_tasks WHERE task_params='Daily'"), "1\n");
}

TEST_F(SchedulerTest, ARepeatStepsOverAStartARowTheListDoesNotHoldHas) {
    // Yesterday's occurrence of a daily task is over; today's start is held by a row done
    // long ago, which the list does not load: the task moves on to tomorrow instead of
    // staying on the occurrence that passed.
    const unsigned int yesterday = kFriday20h - 86400 + 600;
    putRow(1, 0, yesterday, 600, 1, 3, "Daily");
    putRow(1, 2, yesterday + 86400, 600, 0, 3, "Done");
    startScheduler();
    EXPECT_TRUE(waitFor([&] {
        settle();
        return s->nextTaskRecord().start_epoch == yesterday + 2 * 86400;
    })) << "the next task starts at " << s->nextTaskRecord().start_epoch;
    EXPECT_EQ(sql("SELECT start_epoch,status FROM timed_tasks WHERE task_params='Daily'"),
              std::to_string(yesterday + 2 * 86400) + "|0\n");
    EXPECT_EQ(sql("SELECT start_epoch,status FROM timed_tasks WHERE task_params='Done'"),
              std::to_string(yesterday + 86400) + "|2\n");
    EXPECT_EQ(listed(), pendingRows());
    // So it stays after a restart.
    stopScheduler();
    startScheduler();
    settle();
    EXPECT_EQ(s->nextTaskRecord().start_epoch, yesterday + 2 * 86400);
    EXPECT_EQ(listed(), pendingRows());
}

TEST_F(SchedulerTest, FailedStartKeepsARepeatingTask) {
    peer.nextJob = 0;
    putRow(2, 0, kFriday20h + 60, 600, 1, 2, "Daily");
    putRow(2, 0, kFriday20h + 3600, 600, 0, 3, "Once");
    startScheduler();
    advance(60s);
    ASSERT_TRUE(answer(1, 1));
    EXPECT_EQ(peer.stops, 1);
    // The daily task waits for tomorrow, in the table and in the list.
    EXPECT_EQ(sql("SELECT start_epoch FROM timed_tasks WHERE channel=2"), std::to_string(kFriday20h + 60 + 86400) + "\n");
    EXPECT_EQ(s->showInTaskList(2, kFriday20h + 60 + 86400, 600), 2);
    advance(3600s);
    ASSERT_TRUE(answer(2, 1));
    EXPECT_EQ(sql("SELECT count(*) FROM timed_tasks WHERE channel=3"), "0\n");
}

TEST_F(SchedulerTest, ClockJumpsReArmTheRunningAndTheNextTask) {
    putRow(2, 0, kFriday20h + 10, 1200, 0, 1, "Long");
    putRow(1, 0, kFriday20h + 7200, 600, 0, 2, "Later");
    startScheduler();
    advance(10s);
    ASSERT_TRUE(answer(1, 1));
    ASSERT_NE(s->runningTaskRecord().start_epoch, 0u);

    // Set back by an hour: the recording goes on for the programme's length by the new
    // time, and the reminder waits an hour longer.
    jumpTo(now() - 3600);
    EXPECT_EQ(s->secsToNextTask(), 7200 - 10 + 3600);
    advance(1200s);
    EXPECT_NE(s->runningTaskRecord().start_epoch, 0u);
    advance(3600s);
    EXPECT_TRUE(waitFor([&] { return s->runningTaskRecord().start_epoch == 0; }));
    settle();
    EXPECT_EQ(sql("SELECT count(*) FROM timed_tasks WHERE channel=1"), "0\n");

    // Forward into the reminder's programme: it is offered at once.
    jumpTo(kFriday20h + 7200 + 120);
    ASSERT_TRUE(answer(2, 1));
    EXPECT_EQ(s->runningTaskRecord().channel, 2);
    // Forward past its end: the end timer fires at once.
    jumpTo(kFriday20h + 7200 + 1000);
    EXPECT_TRUE(waitFor([&] { return s->runningTaskRecord().start_epoch == 0; }));
    settle();
    EXPECT_EQ(rows(), "");
}

TEST_F(SchedulerTest, OverlappingTasksOneRunsAtATime) {
    putRow(2, 0, kFriday20h + 10, 1800, 0, 1, "First");
    putRow(1, 0, kFriday20h + 1000, 600, 1, 2, "Second");
    startScheduler();
    advance(10s);
    ASSERT_TRUE(answer(1, 1));
    EXPECT_EQ(s->secsToNextTask(), 990) << "the running task is not tracked again";
    advance(980s);
    ASSERT_TRUE(answer(2, 1));
    // Starting the second completed the first: its row is gone; the second runs.
    EXPECT_EQ(rows(), "1|1|1798229800|600|1|2|Second\n");
    EXPECT_EQ(s->runningTaskRecord().channel, 2);
    ASSERT_EQ(peer.starts.size(), 2u);
    // The answer to the reminder's own channel change leaves it running; another one ends it.
    s->handleNotifyJobStatus(peer.starts[1].id);
    EXPECT_EQ(s->runningTaskRecord().channel, 2);
    s->handleNotifyJobStatus(peer.starts[1].id + 50);
    EXPECT_EQ(s->runningTaskRecord().start_epoch, 0u);
    settle();
    EXPECT_EQ(rows(), "1|0|1798316200|600|1|2|Second\n");
}

TEST_F(SchedulerTest, BoxWokenByATaskReturnsToStandby) {
    struct Case {
        int keyPresses;
        unsigned int nextAfter;  // start of a further task after the first's end; 0 none
        int powerDowns;
    };
    const Case cases[] = {{0, 0, 1}, {1, 0, 0}, {0, 300, 0}, {0, 900, 1}};
    startScheduler();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.keyPresses) + " keys, next after " + std::to_string(c.nextAfter));
        sql("DELETE FROM timed_tasks");
        const qint64 t = now();
        putRow(1, 0, t + 20, 100, 0, 3, "Wake");
        if (c.nextAfter) putRow(1, 0, t + 20 + 100 + c.nextAfter, 100, 0, 4, "More");
        stopScheduler();
        peer = Peer();
        peer.wakes = true;
        KvQShapeComponent::KEY_EVENT_ID = 7;
        startScheduler();
        advance(10s);
        ASSERT_TRUE(offered(1));
        s->userReturn(1);
        KvQShapeComponent::KEY_EVENT_ID += c.keyPresses;
        advance(110s);
        ASSERT_TRUE(waitFor([&] { return s->runningTaskRecord().start_epoch == 0; }));
        EXPECT_EQ(peer.powerDowns, c.powerDowns);
    }
}

TEST_F(SchedulerTest, WritesAreFollowedByOneStore) {
    startScheduler();
    const int before = peer.stores;
    for (int i = 0; i < 5; ++i) s->addOrRemoveSchedTask(1, 1, kFriday20h + 3600 * (i + 1), 600, "N");
    settle();
    advance(9s);
    EXPECT_EQ(peer.stores, before);
    advance(1s);
    EXPECT_TRUE(waitFor([&] { return peer.stores == before + 1; }));
}

}  // namespace
