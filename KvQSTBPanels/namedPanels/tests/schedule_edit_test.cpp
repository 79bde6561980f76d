// The schedule editor on the wired product: the tasks the guides set, listed by calendar
// day on the box clock across midnight and the turn of the year, recordings widened by
// the recording gaps; the repeat rule applied and a task deleted through the scheduler,
// which writes the table and has the editor read it again; the guides' automatic
// selection; and Qt's own events, which the editor passes on.
#include <gtest/gtest.h>

#include <QMetaObject>

#include <chrono>
#include <cstdlib>

#include "KvQGUIListView.h"
#include "KvQKeys.h"
#include "KvQSTBScheduler.h"
#include "editor_test_env.h"
#include "help_keys.h"
#include "proxy_scheduler_wait.h"
#include "schedule_editing.h"

namespace {

using namespace KvQKey;

// 2026-12-31 23:00 UTC, a Thursday; the tests run in UTC.
constexpr qint64 kNewYearsEve23h = 1798758000;
struct TaskRow {
    int kind, channel;
    unsigned int start;
    int duration;
    const char* name;
};
// In start order: tonight, a recording at 00:02 that its start gap pulls to tonight,
// New Year's Day, a Sunday, and the same evening a year on.
const TaskRow kTasks[] = {
    {1, 6, 1798759800u, 1800, "Late News"},
    {2, 8, 1798761720u, 3600, "Midnight Film"},
    {1, 1, 1798833600u, 1800, "New Year; \"Gala\" | Ünï"},
    {1, 6, 1798970400u, 3600, "Sunday Brunch"},
    {1, 7, 1830286800u, 1800, "Next Year"},
};

class ScheduleEdit : public stb::test::EditorTest {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        EditorTest::SetUp();
        clock_->setWall(stb::clock::WallTime(std::chrono::seconds(kNewYearsEve23h)));
        system.curRecStartGap = 5;
        system.curRecEndGap = 10;
        scheduler = stb::test::loadedScheduler(&wiring->tasks(), [this] { pump(); });
        // As the guides set them.
        for (const TaskRow& t : kTasks)
            scheduler->addOrRemoveSchedTask(t.kind, t.channel, t.start, t.duration, QString::fromUtf8(t.name));
        settleScheduler();
    }
    void TearDown() override {
        delete KvQSTBScheduler::singelton;  // waits for its writes
        EditorTest::TearDown();
    }
    void settleScheduler() {
        stb::test::settleScheduler(scheduler, [this] { pump(); });
        settle();
    }
    KvQSTBScheduleEdit* openFromMenu() {
        openMenu();
        goToRow(5);  // timers
        key(OK);
        goToRow(0);
        key(OK);
        return open<KvQSTBScheduleEdit>();
    }
    static int rowOf(KvQSTBScheduleEdit* e, int channel, unsigned int start) {
        return stb::test::scheduleRowOf(e, channel, start);
    }
    void operate(KvQSTBScheduleEdit* e, int row, int repeat, int operation) {
        stb::test::operateScheduleTask(e, row, repeat, operation, [this](int code) { key(code); });
        settleScheduler();
    }
    std::string header(int item, const char* date) { return (KvQGUIListView::SKIP_ROW + text(item)).toStdString() + date; }

    KvQSTBScheduler* scheduler = nullptr;
};

TEST_F(ScheduleEdit, TasksAreListedByCalendarDayAcrossMidnightAndTheTurnOfTheYear) {
    KvQSTBScheduleEdit* e = openFromMenu();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getName().toStdString(), "scheduleEditPanel");
    const QStringList tasks = e->taskTexts(), times = e->timeTexts();
    ASSERT_EQ(tasks.size(), 8);
    EXPECT_EQ(tasks[0].toStdString(), "Late News");
    EXPECT_EQ(times[1].toStdString(), "23:57-01:12 " + e->tasks()[1].serv_name.toStdString())
        << "a recording widened by its gaps, grouped with the evening it starts in";
    EXPECT_EQ(tasks[2].toStdString(), header(93, " 01/01:")) << "1 January is tomorrow on 31 December";
    EXPECT_EQ(tasks[4].toStdString(), header(100, " 03/01:")) << "a Sunday";
    EXPECT_EQ(tasks[6].toStdString(), header(98, " 31/12:")) << "a year on is not today";
    EXPECT_EQ(times[7].left(11).toStdString(), "21:00-21:30");
    // The name with ";", "|" and quotes is one row, the task of its row.
    EXPECT_EQ(rowOf(e, 1, kTasks[2].start), 3);
    EXPECT_EQ(tasks[3].count(QChar(';')), 0);
    EXPECT_TRUE(tasks[3].contains(QStringLiteral("Ünï")));
    EXPECT_EQ(e->taskList()->getItemCount(), 8);
}

TEST_F(ScheduleEdit, ApplyChangesTheRepeatRuleAndDeleteRemovesTheTaskOfTheRowShown) {
    KvQSTBScheduleEdit* e = openFromMenu();
    ASSERT_NE(e, nullptr);
    const int brunch = rowOf(e, 6, kTasks[3].start);
    ASSERT_EQ(brunch, 5);
    operate(e, brunch, 2, 0);  // weekly, apply
    EXPECT_EQ(sql("SELECT repeat_time FROM timed_tasks WHERE channel=6 AND start_epoch=" +
                  std::to_string(kTasks[3].start)),
              "2\x1e");
    bool listed = false;
    for (const KvQSTBSchedulerTask& t : scheduler->taskList())
        if (t.channel == 6 && t.start_epoch == kTasks[3].start) listed = t.repeat_time == 2;
    EXPECT_TRUE(listed) << "the scheduler's list follows";

    // The gala's row (its name has ";"): delete removes that task and no other.
    e = open<KvQSTBScheduleEdit>();
    ASSERT_NE(e, nullptr);
    const int gala = rowOf(e, 1, kTasks[2].start);
    ASSERT_EQ(gala, 3);
    operate(e, gala, 0, 2);
    EXPECT_EQ(sql("SELECT count(*) FROM timed_tasks"), "4\x1e");
    EXPECT_EQ(sql("SELECT count(*) FROM timed_tasks WHERE channel=1"), "0\x1e");
    EXPECT_EQ(scheduler->taskList().size(), 4);
    EXPECT_EQ(rowOf(e, 1, kTasks[2].start), -1);
    EXPECT_EQ(e->tasks().size(), e->taskTexts().size());

    // The next task is the first one left; deleting it, the recording comes next.
    operate(e, 0, 0, 2);
    EXPECT_EQ(scheduler->nextTaskRecord().channel, 8);
    EXPECT_EQ(scheduler->nextTaskRecord().start_epoch, kTasks[1].start);
}

TEST_F(ScheduleEdit, TheGuidesAutomaticSelectionPutsTheCursorOnTheTaskCoveringTheShow) {
    KvQSTBScheduleEdit* e = openFromMenu();
    ASSERT_NE(e, nullptr);
    const unsigned int mid = kTasks[4].start + kTasks[4].duration / 2;
    struct Case {
        QString value;
        int row;  // expected cursor
    } cases[] = {
        {QString::number(kTasks[4].start) + QStringLiteral(";7"), 0},   // the start is not inside
        {QString::number(mid) + QStringLiteral(";7;1"), 0},             // three parts
        {QString::number(mid) + QStringLiteral(";6"), 0},               // another channel
        {QString::number(mid) + QStringLiteral(";7"), 7},
    };
    for (const Case& c : cases) {
        e->setDataByName(KvQSTBScheduleEdit::AUTO_SELECT_STARTEPOH_ON_CH, c.value);
        EXPECT_EQ(e->taskList()->getDataIndex(), c.row) << c.value.toStdString();
    }
}

// The help row names only keys the editor acts on (OK, the arrows; EXIT closes it): the
// operations, deleting among them, are chosen in its list.
TEST_F(ScheduleEdit, EveryKeyTheHelpRowNamesActsInTheEditor) {
    for (int lang : {1, 2}) {
        SCOPED_TRACE("language " + std::to_string(lang));
        system.setDataByName(KvQSTBSystem::MenuLanguage, std::to_string(lang));
        KvQSTBScheduleEdit* e = openFromMenu();
        ASSERT_NE(e, nullptr);
        const QString help = *e->getDataByName(KvQSTBScheduleEdit::PANEL_HELP);
        EXPECT_FALSE(stb::test::keysNamedIn(help).isEmpty()) << help.toStdString();
        for (const QString& named : stb::test::keysNamedIn(help))
            EXPECT_TRUE(stb::test::arrowOkAndExitKeys().contains(named))
                << named.toStdString() << " does nothing in the editor: " << help.toStdString();
        release();
    }
}

TEST_F(ScheduleEdit, LeftReturnsToTheWaitingMenuAndTheEditorPassesQtsOwnEventsOn) {
    KvQSTBScheduleEdit* e = openFromMenu();
    ASSERT_NE(e, nullptr);
    bool called = false;
    QMetaObject::invokeMethod(e, [&called] { called = true; }, Qt::QueuedConnection);
    settle();
    EXPECT_TRUE(called) << "a queued call reaches the editor";
    key(CURSOR_LEFT);
    EXPECT_TRUE(view->visible);
    EXPECT_EQ(menuDp->menuId(), 1006);
    EXPECT_FALSE(e->visible);
}

}  // namespace

namespace {

// The rule applied in the editor is the one the scheduler keeps: tonight's reminder made
// daily comes again tomorrow once tonight's has been offered and declined.
TEST_F(ScheduleEdit, TheNextOccurrenceFollowsTheRepeatRuleApplied) {
    KvQSTBScheduleEdit* e = openFromMenu();
    ASSERT_NE(e, nullptr);
    const unsigned int tonight = kTasks[0].start;
    ASSERT_EQ(rowOf(e, kTasks[0].channel, tonight), 0);
    operate(e, 0, 1, 0);  // daily, apply
    key(KvQKey::EXIT);
    settle();
    advance(int(tonight - kNewYearsEve23h) * 1000 - 5000);  // offered 10 s ahead
    scheduler->userReturn(2);  // the viewer declines tonight's
    settleScheduler();
    EXPECT_EQ(sql("SELECT start_epoch, repeat_time FROM timed_tasks WHERE channel=" +
                  std::to_string(kTasks[0].channel) + " AND task_params='Late News'"),
              std::to_string(tonight + 86400) + "\x1f" "1\x1e");
}

}  // namespace
