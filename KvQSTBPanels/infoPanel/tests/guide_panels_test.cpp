// The list programme guide and the programme-guide grid in the proxy, on the real
// information-bar provider over the generated air's 8-day guide: keys as the canvas
// delivers them (the lists and the grid's view move first), tasks through the scheduler,
// tuning through the control front on the fake core link, the grid's table rebuilt in
// Qt's pool. Also what the air or an edit may bring: names with separators, an empty
// guide, other guide languages, a shrunk channel list, no user channels.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>

#include "KvQDataTimeProvider.h"
#include "KvQGUIListView.h"
#include "KvQGUITextView.h"
#include "KvQGUIMatrixView.h"
#include "KvQGUISVGImage.h"
#include "KvQGUIValueText.h"
#include "KvQKeys.h"
#include "KvQApplication.h"
#include "KvQSTBListPanel.h"
#include "KvQSTBMatrixPanel.h"
#include "KvQSTBMatrixPanelDP.h"
#include "KvQSTBScheduler.h"
#include "czech_guide.h"
#include "info_test_env.h"
#include "proxy_scheduler_wait.h"
#include "KvQSTBProxyTasks.h"
#include "messagePanel/KvQSTBMessagePanel.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"
#include "testing/subprocess.h"

namespace {

using Dp = KvQSTBInfoPanelDP;
using Mdp = KvQSTBMatrixPanelDP;
using Cmd = KvQSTBCommandInterface;
namespace Key = KvQKey;

constexpr qint64 kAirStart = 1798329600;  // 2026-12-27 00:00 UTC, the first guide day
const QString kReminder = QString(QChar(0x2714));
const QString kRecording = QString(QChar(0x2707));

QStringList entries(const QString& v) { return v.split(QRegularExpression(QStringLiteral("[;\n]"))); }

class Guides : public stb::test::InfoTest {
protected:
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone();  // no rebuild outlives the database
        // The message box lives as long as the process: closed for the next test.
        if (KvQApplication::getMessagePanel()->isOpen()) {
            QKeyEvent exit(QEvent::KeyPress, Key::EXIT, Qt::NoModifier);
            KvQApplication::getMessagePanel()->handleKeyPress(&exit);
            pump();
        }
        KvQSTBProxy::panelMaker = nullptr;  // a test's factory goes with the test
        if (tasks) {
            delete KvQSTBScheduler::singelton;  // waits for its writes
            tasks.reset();
        }
        InfoTest::TearDown();
        delete KvQSTBMatrixPanelDP::thisDP;
    }
    // The box at `at`, `channels` user channels (the default list repeated, or cut), the
    // current user channel, then the provider and the real guides as the start-up adds them.
    void make(int userChannel = 1, int channels = 0, qint64 at = kAirStart + 10 * 3600 + 600) {
        setWall(at);
        if (channels > 0) setChannelCount(channels);
        settings.userChannelNo = userChannel;
        const RealGuides guides = makeGuides();
        listGuide = guides.list;
        grid = guides.grid;
        ASSERT_TRUE(tableFilled());
        // The scheduler as the start-up leaves it: its stored tasks read.
        stb::test::settleScheduler(KvQSTBScheduler::getTaskScheduler(), [this] { pump(); });
    }
    // Grows the default user list to n rows with channels of no service (a channel may
    // stand in a list once; these rows have a name and no guide), or cuts it to n.
    void setChannelCount(int n) {
        const std::string conf = hostPath("/tmp/dvb_conf_1.0.db");
        auto run = [&](const std::string& q) {
            return stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", conf, q}).out;
        };
        for (int i = 0; i < 10; ++i) {
            const int have = std::stoi(run("SELECT count(*) FROM user_channels WHERE user=2;"));
            if (have >= n) break;
            run("INSERT INTO user_channels (user, user_chno, channel, serv_name, prov_name, lcn_chno) SELECT user, "
                "user_chno + " + std::to_string(have) + ", channel + " + std::to_string(1000 * (i + 1)) +
                ", serv_name || ' " + std::to_string(i + 2) + "', prov_name, 0 FROM user_channels WHERE user=2 AND "
                "user_chno <= " + std::to_string(n - have) + " AND channel < 1000;");
        }
        run("DELETE FROM user_channels WHERE user=2 AND user_chno > " + std::to_string(n) + ";");
    }
    // Waits for the grid's first table: the rebuild's event refreshes it.
    bool tableFilled() {
        return waitFor([&] { return gridValue(Mdp::MATRIX_CELLS) != "a1;a2"; });
    }
    QString gridValue(const std::string& name) { return *Mdp::getInstance()->getDataByName(name); }
    QList<QStringList> gridRows(const std::string& name) {
        QList<QStringList> rows;
        const QString v = gridValue(name);
        if (v.isEmpty()) return rows;
        for (const QString& r : v.split('|')) rows << r.split(';');
        return rows;
    }
    KvQGUIMatrixView& view() { return *grid->matrixView; }
    // The cursor to a cell (a row change places the cursor by its time first).
    void cursorTo(int row, int column) {
        view().setSelectedRowColumn(row, view().getSelectedColumn());
        view().setSelectedRowColumn(row, column);
    }
    // The first programme cell of a row whose programme lies wholly ahead; -1 when none.
    int laterProgramme(int row) {
        const QStringList cells = gridRows(Mdp::MATRIX_CELLS).value(row);
        for (int c = 1; c < cells.size(); ++c)
            if (!cells[c].startsWith(KvQGUIMatrixView::SKIP_CELL) && grid->cellStarts.value(row).value(c) > unsigned(nowSecs()))
                return c;
        return -1;
    }
    qint64 nowSecs() { return KvQDataTimeProvider::now().toSecsSinceEpoch(); }
    int taskAt(int row, int column) {
        return KvQSTBScheduler::getTaskScheduler()->showInTaskList(absOf(grid->firstRow + 1 + row),
                                                                  grid->cellStarts.value(row).value(column),
                                                                  grid->cellDurations.value(row).value(column));
    }
    void notice(int immediate) {
        COrmelStbShowChannelData record;
        record.setCommand(KvQSTBCommandInterface::Command(14));
        record.setImmediate(immediate);
        COrmelQtEvent e(settings.replyEventType());
        e.setData(&record);
        grid->handleStbException(&e);
        listGuide->handleStbException(&e);
    }

    // A key pressed and let go, as the remote sends one.
    void tap(int key) {
        press(key);
        release(key);
    }
    // An automatic repeat of a held key, into the proxy's tree as the canvas hands it on.
    void repeat(int key) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, QString(), true, 1);
        proxy->KvQKeyPressEvent(&e);
    }

    KvQSTBListPanel* listGuide = nullptr;  // owned by the tree
    KvQSTBMatrixPanel* grid = nullptr;
    std::unique_ptr<KvQSTBProxyTasks> tasks;  // the proxy's side of the timed tasks, when a test runs them
};

// List guide.

TEST_F(Guides, ListOpensOnTodayWithTheCurrentChannelAndItsFirstShow) {
    make(2);
    tap(Key::LIST);
    ASSERT_TRUE(listGuide->isVisible());
    EXPECT_TRUE(listGuide->channelList->isSelected());
    EXPECT_FALSE(listGuide->showList->isSelected());
    EXPECT_EQ(listGuide->channelList->getDataIndex(), 1);
    EXPECT_EQ(listGuide->showList->getDataIndex(), 0);
    EXPECT_EQ(dp->builtGuideChannel(), absOf(2));
    EXPECT_EQ(value(Dp::GUIDE_CURRENT_DAY), text(92));
    EXPECT_EQ(value(Dp::GUIDE_NEXT_DAY), text(93));
    EXPECT_EQ(value(Dp::GUIDE_PREV_DAY), "") << "no day before today";
    EXPECT_EQ(value(Dp::ACTIVE_CHNO_IN_LIST), "2");
    const QStringList shows = entries(value(Dp::SHOW_LIST));
    ASSERT_FALSE(dp->dayListStarts().isEmpty());
    EXPECT_EQ(shows.size(), dp->dayListStarts().size());
    EXPECT_TRUE(listGuide->toProgramListIcon->isVisible());
    EXPECT_FALSE(listGuide->nextDayIcon->isVisible());
    tap(Key::LIST);
    EXPECT_FALSE(listGuide->visible);
}

TEST_F(Guides, ListChannelMovesRebuildTheDayOnceAtThePressAndOnceAtTheRelease) {
    make(1);
    tap(Key::LIST);
    tap(Key::CURSOR_DOWN);
    EXPECT_EQ(listGuide->channelList->getDataIndex(), 1);
    EXPECT_EQ(dp->builtGuideChannel(), absOf(2));
    EXPECT_EQ(value(Dp::ACTIVE_CHNO_IN_LIST), "2");
    repeat(Key::CURSOR_DOWN);
    repeat(Key::CURSOR_DOWN);
    EXPECT_EQ(listGuide->channelList->getDataIndex(), 3);
    EXPECT_EQ(dp->builtGuideChannel(), absOf(2));  // held: not yet
    release(Key::CURSOR_DOWN);
    EXPECT_EQ(dp->builtGuideChannel(), absOf(4));
    // The channel keys wrap round the list, whichever list has the focus.
    const int n = dp->getCurrentChCount();
    listGuide->channelList->setDataIndex(0);
    tap(Key::CHANNEL_DOWN);
    EXPECT_EQ(listGuide->channelList->getDataIndex(), n - 1);
    EXPECT_EQ(dp->builtGuideChannel(), absOf(n));
    tap(Key::CURSOR_RIGHT);
    tap(Key::CHANNEL_UP);
    EXPECT_EQ(listGuide->channelList->getDataIndex(), 0);
    EXPECT_EQ(dp->builtGuideChannel(), absOf(1));
}

TEST_F(Guides, ListRightAndLeftMoveTheFocusAndPageTheDays) {
    make(1);
    tap(Key::LIST);
    tap(Key::CURSOR_RIGHT);
    EXPECT_TRUE(listGuide->showList->isSelected());
    EXPECT_FALSE(listGuide->channelList->isSelected());
    EXPECT_EQ(dp->getGuideDayOffset(), 0);
    EXPECT_TRUE(listGuide->toChannelListIcon->isVisible());
    EXPECT_TRUE(listGuide->nextDayIcon->isVisible());
    EXPECT_FALSE(listGuide->prevDayIcon->isVisible());
    for (int day = 1; day <= 7; ++day) {
        tap(Key::CURSOR_RIGHT);
        EXPECT_EQ(dp->getGuideDayOffset(), std::min(day, 6));
        EXPECT_EQ(listGuide->showList->getDataIndex(), 0);
        EXPECT_TRUE(listGuide->prevDayIcon->isVisible());
        EXPECT_EQ(listGuide->nextDayIcon->isVisible(), day < 6) << day;
        EXPECT_FALSE(listGuide->toChannelListIcon->isVisible());
        EXPECT_FALSE(value(Dp::GUIDE_PREV_DAY).isEmpty()) << day;
        EXPECT_EQ(value(Dp::GUIDE_NEXT_DAY).isEmpty(), day >= 6) << "no day after the last: " << day;
    }
    EXPECT_FALSE(dp->dayListStarts().isEmpty());  // the 8-day guide reaches day 6
    for (int day = 5; day >= 0; --day) {
        tap(Key::CURSOR_LEFT);
        EXPECT_EQ(dp->getGuideDayOffset(), day);
        EXPECT_EQ(value(Dp::GUIDE_PREV_DAY).isEmpty(), day == 0) << "no day before today: " << day;
        EXPECT_FALSE(value(Dp::GUIDE_NEXT_DAY).isEmpty()) << day;
    }
    EXPECT_TRUE(listGuide->toChannelListIcon->isVisible());
    EXPECT_FALSE(listGuide->prevDayIcon->isVisible());
    EXPECT_TRUE(listGuide->showList->isSelected());
    tap(Key::CURSOR_LEFT);
    EXPECT_TRUE(listGuide->channelList->isSelected());
    EXPECT_FALSE(listGuide->showList->isSelected());
    EXPECT_TRUE(listGuide->toProgramListIcon->isVisible());
    tap(Key::CURSOR_LEFT);  // on the channel list: nothing
    EXPECT_TRUE(listGuide->channelList->isSelected());
}

TEST_F(Guides, ListOkAndRecordToggleTheSchedulersTasksWithTheirMarks) {
    make(1);
    tap(Key::LIST);
    tap(Key::CURSOR_RIGHT);
    tap(Key::CURSOR_DOWN);  // a show still to come
    const int row = listGuide->showList->getDataIndex();
    ASSERT_GT(row, 0);
    const unsigned start = unsigned(dp->dayListStarts().value(row));
    const int duration = dp->dayListDurations().value(row);
    ASSERT_GT(start, 0u);
    KvQSTBScheduler* s = KvQSTBScheduler::getTaskScheduler();
    struct Step {
        int key;
        bool repeated;
        int task;
        QString mark;
    };
    for (const Step& step : {Step{Key::OK, false, 1, kReminder}, Step{Key::OK, true, 1, kReminder},
                             Step{Key::RECORD, false, 0, QString()}, Step{Key::RECORD, false, 2, kRecording},
                             Step{Key::RECORD, true, 2, kRecording}, Step{Key::OK, false, 0, QString()}}) {
        if (step.repeated)
            repeat(step.key);
        else
            tap(step.key);
        EXPECT_EQ(s->showInTaskList(absOf(1), start, duration), step.task) << step.key;
        EXPECT_EQ(entries(value(Dp::TASK_LIST)).value(row), step.mark) << step.key;
    }
}

TEST_F(Guides, ListInfoCyclesTheDescriptionAndGivesTheFocusBack) {
    make(1);
    tap(Key::LIST);
    tap(Key::CURSOR_RIGHT);
    tap(Key::INFO);
    EXPECT_EQ(listGuide->infoMode, 1);
    EXPECT_TRUE(extView->isVisible());
    EXPECT_EQ(value(Dp::EXT_DESC), dp->dayListDescriptions().value(0));
    tap(Key::CURSOR_DOWN);
    EXPECT_EQ(value(Dp::EXT_DESC), dp->dayListDescriptions().value(1));
    tap(Key::INFO);
    EXPECT_EQ(listGuide->infoMode, 2);
    EXPECT_TRUE(extView->textArea->isSelected());
    EXPECT_FALSE(listGuide->showList->isSelected());
    EXPECT_FALSE(listGuide->channelList->isSelected());
    tap(Key::INFO);
    EXPECT_EQ(listGuide->infoMode, 0);
    EXPECT_FALSE(extView->visible);
    EXPECT_FALSE(extView->textArea->isSelected());
    EXPECT_TRUE(listGuide->showList->isSelected());
}

TEST_F(Guides, ListOkOnAChannelTunesItAndOnTheCurrentOneOnlyCloses) {
    make(1);
    tap(Key::LIST);
    tap(Key::OK);
    EXPECT_FALSE(listGuide->visible);
    EXPECT_TRUE(sent(Cmd::ShowChannel).empty());
    tap(Key::LIST);
    tap(Key::CURSOR_DOWN);
    tap(Key::CURSOR_DOWN);
    tap(Key::OK);
    EXPECT_FALSE(listGuide->visible);
    EXPECT_EQ(tuner->userChannel, 3);
    ASSERT_FALSE(sent(Cmd::ShowChannel).empty());
    EXPECT_EQ(sent(Cmd::ShowChannel).back().channel, absOf(3));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(value(Dp::USER_CHANNEL), "3");
}

// Grid.

struct Opening {
    int channels, position, firstRow, row;
    bool up, down;
};

class GridOpening : public Guides, public ::testing::WithParamInterface<Opening> {};

TEST_P(GridOpening, ShowsTheCurrentChannelOnAFullPage) {
    const Opening o = GetParam();
    make(o.position + 1, o.channels);
    ASSERT_EQ(dp->getCurrentChCount(), o.channels);
    tap(Key::EPG);
    ASSERT_TRUE(grid->isVisible());
    EXPECT_EQ(grid->firstRow, o.firstRow);
    EXPECT_EQ(view().getSelectedRow(), o.row);
    EXPECT_EQ(view().getSelectedColumn(), 0);
    EXPECT_EQ(grid->upArrow->isVisible(), o.up);
    EXPECT_EQ(grid->downArrow->isVisible(), o.down);
    EXPECT_FALSE(grid->leftArrow->isVisible());
    EXPECT_TRUE(grid->rightArrow->isVisible());
    const QList<QStringList> cells = gridRows(Mdp::MATRIX_CELLS), widths = gridRows(Mdp::MATRIX_CELL_WIDTHS);
    ASSERT_EQ(cells.size(), std::min(6, o.channels));
    QStringList names;
    dp->getCurrentChNameList(names, grid->firstRow, 6);
    for (int r = 0; r < cells.size(); ++r) {
        EXPECT_EQ(cells[r].value(0), " " + names.value(r));
        EXPECT_EQ(widths[r].value(0), "1800");
        EXPECT_EQ(widths[r].size(), cells[r].size());
        EXPECT_EQ(grid->cellStarts.value(r).size(), cells[r].size());
    }
    const qint64 now = nowSecs();
    EXPECT_EQ(gridValue(Mdp::MATRIX_START_TIME), clockOf(now));
    EXPECT_EQ(gridValue(Mdp::MATRIX_MID_TIME), clockOf(now + 7200));
    EXPECT_EQ(gridValue(Mdp::MATRIX_END_TIME), clockOf(now + 14400));
    EXPECT_EQ(gridValue(Mdp::MATRIX_SEL_SHOW), QString::number(o.position + 1) + " " + cells[o.row][0]);
}

INSTANTIATE_TEST_SUITE_P(Positions, GridOpening,
                         ::testing::Values(Opening{20, 0, 0, 0, false, true}, Opening{20, 18, 14, 4, true, false},
                                           Opening{20, 14, 14, 0, true, false}, Opening{20, 3, 0, 3, false, true},
                                           Opening{6, 5, 0, 5, false, false}, Opening{4, 2, 0, 2, false, false}));

TEST_F(Guides, GridPagesTimeUpToSixteenHoursAndBack) {
    make(1, 20);
    tap(Key::EPG);
    cursorTo(0, 1);
    for (int page = 1; page <= 5; ++page) {
        while (!view().isLastRowCellSelected()) tap(Key::CURSOR_RIGHT);
        tap(Key::CURSOR_RIGHT);
        EXPECT_EQ(grid->timeOffset, std::min(page, 4) * 14400) << page;
        EXPECT_TRUE(grid->leftArrow->isVisible());
        EXPECT_EQ(grid->rightArrow->isVisible(), page < 4);
    }
    EXPECT_EQ(gridValue(Mdp::MATRIX_START_TIME), clockOf(nowSecs() + 57600));
    for (int page = 3; page >= 0; --page) {
        cursorTo(view().getSelectedRow(), 1);
        tap(Key::CURSOR_LEFT);
        EXPECT_EQ(grid->timeOffset, page * 14400);
    }
    EXPECT_FALSE(grid->leftArrow->isVisible());
    // On the first page LEFT from the first programme rests on the channel name.
    cursorTo(0, 1);
    tap(Key::CURSOR_LEFT);
    EXPECT_EQ(view().getSelectedColumn(), 0);
    EXPECT_EQ(grid->timeOffset, 0);
}

TEST_F(Guides, GridPagesChannels) {
    make(1, 15);
    tap(Key::EPG);
    cursorTo(5, 0);
    tap(Key::CURSOR_DOWN);
    EXPECT_EQ(grid->firstRow, 6);
    EXPECT_EQ(view().getSelectedRow(), 0);
    EXPECT_TRUE(grid->upArrow->isVisible());
    cursorTo(5, 0);
    tap(Key::CURSOR_DOWN);  // the last page is full
    EXPECT_EQ(grid->firstRow, 9);
    EXPECT_EQ(view().getSelectedRow(), 3);
    EXPECT_FALSE(grid->downArrow->isVisible());
    EXPECT_EQ(gridValue(Mdp::MATRIX_SEL_SHOW).section(' ', 0, 0), "13");
    tap(Key::PAGE_DOWN);
    EXPECT_EQ(grid->firstRow, 3);
    EXPECT_EQ(view().getSelectedRow(), 3);
    tap(Key::PAGE_DOWN);
    EXPECT_EQ(grid->firstRow, 0);
    EXPECT_FALSE(grid->upArrow->isVisible());
    tap(Key::PAGE_UP);
    EXPECT_EQ(grid->firstRow, 6);
    // The next page from 6 of 15 starts at 12 and shows the last three channels, the
    // cursor on one of them; the minute's refresh keeps that short page.
    cursorTo(5, 0);
    tap(Key::PAGE_UP);
    EXPECT_EQ(grid->firstRow, 12);
    EXPECT_EQ(gridRows(Mdp::MATRIX_CELLS).size(), 3);
    EXPECT_EQ(view().getSelectedRow(), 2);
    EXPECT_EQ(gridValue(Mdp::MATRIX_SEL_SHOW).section(' ', 0, 0), "15");
    EXPECT_TRUE(grid->upArrow->isVisible());
    EXPECT_FALSE(grid->downArrow->isVisible());
    KvQDataTimeProvider::getInstance()->blockSignals(false);
    grid->handleDataEvent(KvQDataTimeProvider::MINUTE_CHANGE_TIME);
    EXPECT_EQ(grid->firstRow, 12);
    EXPECT_EQ(gridRows(Mdp::MATRIX_CELLS).size(), 3);
    tap(Key::PAGE_UP);  // no page after the last
    EXPECT_EQ(grid->firstRow, 12);
    tap(Key::PAGE_DOWN);
    EXPECT_EQ(grid->firstRow, 6);
    EXPECT_EQ(gridRows(Mdp::MATRIX_CELLS).size(), 6);
}

TEST_F(Guides, GridUpOnTheTopRowPagesBackToTheChannelAbove) {
    make(1, 10);
    tap(Key::EPG);
    cursorTo(5, 0);
    tap(Key::CURSOR_DOWN);
    ASSERT_EQ(grid->firstRow, 4);
    EXPECT_EQ(view().getSelectedRow(), 2);
    cursorTo(0, 0);
    tap(Key::CURSOR_UP);
    EXPECT_EQ(grid->firstRow, 0);
    EXPECT_EQ(view().getSelectedRow(), 3);
    EXPECT_FALSE(grid->upArrow->isVisible());
    EXPECT_TRUE(grid->downArrow->isVisible());
}

TEST_F(Guides, GridOkAndRecordToggleTasksAndInfoShowsTheDescription) {
    make(1);
    tap(Key::EPG);
    const int column = laterProgramme(0);
    ASSERT_GT(column, 0);
    cursorTo(0, column);
    const QString name = view().getSelectedCellContent();
    struct Step {
        int key;
        bool repeated;
        int task;
        QString mark;
    };
    for (const Step& step : {Step{Key::OK, false, 1, kReminder}, Step{Key::OK, true, 1, kReminder},
                             Step{Key::RECORD, false, 0, QString()}, Step{Key::RECORD, false, 2, kRecording},
                             Step{Key::OK, false, 0, QString()}, Step{Key::RECORD, false, 2, kRecording}}) {
        if (step.repeated)
            repeat(step.key);
        else
            tap(step.key);
        EXPECT_EQ(taskAt(0, column), step.task) << step.key;
        EXPECT_EQ(view().getSelectedCellContent(), step.mark + name) << step.key;
    }
    // The next refresh reads the same marks from the scheduler.
    grid->updateMatrix();
    EXPECT_EQ(gridRows(Mdp::MATRIX_CELLS)[0].value(column), kRecording + name);
    EXPECT_TRUE(gridValue(Mdp::MATRIX_SEL_SHOW).endsWith(" " + kRecording + name));
    // INFO: the name and description in the message box; INFO closes it.
    KvQSTBMessagePanel* box = KvQApplication::getMessagePanel();
    tap(Key::INFO);
    EXPECT_TRUE(box->isOpen());
    QString shownName, description;
    unsigned from = 0, to = 0;
    db->getShowInfo(absOf(1), grid->cellStarts[0][column] + 1, shownName, description, from, to);
    EXPECT_TRUE(shownName.endsWith(" " + name)) << shownName;
    box->handleKeyPress(std::make_unique<QKeyEvent>(QEvent::KeyPress, Key::INFO, Qt::NoModifier).get());
    EXPECT_FALSE(box->isOpen());
    EXPECT_TRUE(grid->isVisible());
}

TEST_F(Guides, AReminderSetInTheGridIsOfferedTenSecondsAhead) {
    tasks = std::make_unique<KvQSTBProxyTasks>();
    tasks->install();
    tasks->scheduler();  // the scheduler's due tasks go to the proxy
    const Event coming = event(absOf(1), 12);
    ASSERT_GT(coming.start, 0);
    make(1, 0, coming.start - 30);
    tap(Key::EPG);
    int column = -1;
    for (int c = 1; c < grid->cellStarts.value(0).size(); ++c)
        if (qint64(grid->cellStarts[0][c]) == coming.start) column = c;
    ASSERT_GT(column, 0);
    cursorTo(0, column);
    tap(Key::OK);
    ASSERT_EQ(taskAt(0, column), 1);
    stb::test::settleScheduler(KvQSTBScheduler::getTaskScheduler(), [this] { pump(); });
    auto offered = [&] {
        KvQSTBMessagePanel* box = KvQApplication::getMessagePanel();
        const QString* t = box->getDataByName(KvQSTBMessagePanel::MESSAGE_TEXT);
        return box->isOpen() && t && t->contains(coming.name);
    };
    for (int s = 1; s <= 19 && !offered(); ++s) advance(1000);
    EXPECT_FALSE(offered()) << "before " << coming.start - nowSecs() << " s ahead";
    advance(1000);
    EXPECT_TRUE(offered());
}

TEST_F(Guides, GridOkOnTheChannelColumnTunesOrOnlyCloses) {
    make(1);
    tap(Key::EPG);
    tap(Key::OK);
    EXPECT_FALSE(grid->visible);
    EXPECT_FALSE(listGuide->visible);  // nor did the proxy's OK open it
    EXPECT_TRUE(sent(Cmd::ShowChannel).empty());
    tap(Key::EPG);
    cursorTo(2, 0);
    tap(Key::OK);
    EXPECT_FALSE(grid->visible);
    EXPECT_EQ(tuner->userChannel, 3);
    ASSERT_FALSE(sent(Cmd::ShowChannel).empty());
    EXPECT_EQ(sent(Cmd::ShowChannel).back().channel, absOf(3));
    EXPECT_TRUE(bar->isVisible());
}

// The schedule editor as the proxy holds it open: only its provider matters here.
class Editor : public KvQSTBNamedComponent {
public:
    Editor() {
        name = QStringLiteral("scheduleEditPanel");
        setDataProvider(&data);
    }
    void showPanel() override {}
    void hidePanel() override {}
    KvQDataProvider data;
};

// The panel factory with the schedule editor's stand-in (the tree owns what it makes).
class EditorMaker : public KvQSTBPanelMaker {
public:
    KvQSTBNamedComponent* getPanel(const QString& request) override {
        if (request != QLatin1String("scheduleEditPanel")) return nullptr;
        last = new Editor();
        return last;
    }
    Editor* last = nullptr;
};

TEST_F(Guides, GridCalendarHandsTheProgrammesMiddleAndChannelToTheEditor) {
    make(1);
    EditorMaker maker;
    KvQSTBProxy::panelMaker = &maker;
    tap(Key::EPG);
    grid->syncSelectionToScheduler();  // no named panel: nothing
    tap(Key::CALENDAR);                // on the channel column: the editor opens with nothing
    ASSERT_NE(maker.last, nullptr);
    EXPECT_EQ(*maker.last->data.getDataByName("auto_select"), KvQDataProvider::emptyMessage());
    proxy->namedPanelHide();
    tap(Key::EPG);
    cursorTo(1, 1);
    const int column = view().getSelectedColumn();
    ASSERT_GT(column, 0);
    const qint64 middle = qint64(grid->cellStarts[1][column]) + grid->cellDurations[1][column] / 2;
    tap(Key::CALENDAR);
    EXPECT_EQ(*maker.last->data.getDataByName("auto_select"), QString::number(middle) + ";" + QString::number(absOf(2)));
    KvQSTBProxy::panelMaker = nullptr;
}

TEST_F(Guides, AnEmptyRefreshEmptiesTheListsAndKeysActOnlyOnCellsWithText) {
    make(1);
    tap(Key::EPG);
    const int column = laterProgramme(0);
    ASSERT_GT(column, 0);
    cursorTo(0, column);
    // No user channels any more (an edit): the refresh publishes nothing.
    ASSERT_EQ(sql("SELECT 1;"), "1");
    stb::test::runProcess({"sqlite3", "-cmd", ".timeout 30000", hostPath("/tmp/dvb_conf_1.0.db"), "DELETE FROM user_channels WHERE user=2;"});
    dp->updateChannelList();
    grid->updateMatrix();
    EXPECT_EQ(gridValue(Mdp::MATRIX_CELLS), "");
    EXPECT_EQ(gridValue(Mdp::MATRIX_CELL_WIDTHS), "");
    EXPECT_TRUE(grid->cellStarts.isEmpty());
    EXPECT_TRUE(grid->cellDurations.isEmpty());
    const auto before = KvQSTBScheduler::getTaskScheduler()->taskList().size();
    for (int key : {Key::OK, Key::RECORD, Key::INFO}) tap(key);
    EXPECT_EQ(KvQSTBScheduler::getTaskScheduler()->taskList().size(), before);
    EXPECT_FALSE(KvQApplication::getMessagePanel()->isOpen());
    // Nor does OK on the emptied row tune anything.
    cursorTo(0, 0);
    tap(Key::OK);
    EXPECT_TRUE(sent(Cmd::ShowChannel).empty());
    EXPECT_EQ(tuner->userChannel, 1);
}

TEST_F(Guides, AShrunkChannelListBringsTheFirstRowBackToTheLastFullPage) {
    make(19, 20);
    tap(Key::EPG);
    ASSERT_EQ(grid->firstRow, 14);
    setChannelCount(8);
    dp->updateChannelList();
    KvQDataTimeProvider::getInstance()->blockSignals(false);
    grid->handleDataEvent(KvQDataTimeProvider::MINUTE_CHANGE_TIME);
    EXPECT_EQ(grid->firstRow, 2);
    EXPECT_EQ(gridRows(Mdp::MATRIX_CELLS).size(), 6);
    EXPECT_FALSE(grid->downArrow->isVisible());
    setChannelCount(5);
    dp->updateChannelList();
    grid->updateMatrix();
    EXPECT_EQ(grid->firstRow, 0);
    EXPECT_EQ(gridRows(Mdp::MATRIX_CELLS).size(), 5);
    EXPECT_LT(view().getSelectedRow(), 5);
}

TEST_F(Guides, AnEmptyGuideLeavesOneChannelCellPerRow) {
    ASSERT_EQ(sql("DELETE FROM epgdb.epglist;"), "");
    make(1);
    tap(Key::EPG);
    const QList<QStringList> cells = gridRows(Mdp::MATRIX_CELLS), widths = gridRows(Mdp::MATRIX_CELL_WIDTHS);
    ASSERT_FALSE(cells.isEmpty());
    for (int r = 0; r < cells.size(); ++r) {
        EXPECT_EQ(cells[r].size(), 1);
        EXPECT_EQ(widths[r], QStringList{"1800"});
    }
    tap(Key::CURSOR_RIGHT);
    EXPECT_EQ(grid->timeOffset, 14400);
    EXPECT_EQ(view().getSelectedColumn(), 0);
    const auto before = KvQSTBScheduler::getTaskScheduler()->taskList().size();
    tap(Key::RECORD);
    EXPECT_TRUE(grid->visible);
    EXPECT_EQ(KvQSTBScheduler::getTaskScheduler()->taskList().size(), before);
    cursorTo(1, 0);
    tap(Key::OK);
    EXPECT_EQ(tuner->userChannel, 2);
    // INFO on a channel goes on to the proxy: no description box.
    tap(Key::EPG);
    tap(Key::INFO);
    EXPECT_FALSE(KvQApplication::getMessagePanel()->isOpen());
}

TEST_F(Guides, BroadcastNamesWithSeparatorsStayOneCell) {
    const int abs = absOf(1);
    const std::string language = db->getEPGISOLangCode(abs).toStdString();
    const std::string nasty = "'A;B|C' || char(10) || 'D' || char(12) || 'E'";
    ASSERT_EQ(sql("UPDATE epgdb.epglist_lang SET ev_name=" + nasty + " WHERE lang='" + language +
                  "' AND source_oid IN (SELECT entry FROM epgdb.epglist WHERE channel=" + std::to_string(abs) + ");"),
              "");
    ASSERT_EQ(sql("UPDATE kanalid SET serv_name=" + nasty + " WHERE channel=" + std::to_string(abs) + ";"), "");
    ASSERT_TRUE(db->updateUserChannelNames());
    make(1);
    tap(Key::EPG);
    const QString safe = QString::fromUtf8("A\u037EB\u2223C D E");
    const QList<QStringList> cells = gridRows(Mdp::MATRIX_CELLS), widths = gridRows(Mdp::MATRIX_CELL_WIDTHS);
    ASSERT_EQ(cells.size(), 6);
    EXPECT_EQ(cells[0][0], " " + safe);
    ASSERT_GT(cells[0].size(), 1);
    for (int c = 1; c < cells[0].size(); ++c)
        if (!cells[0][c].startsWith(KvQGUIMatrixView::SKIP_CELL)) {
            EXPECT_EQ(cells[0][c], safe);
        }
    for (int r = 0; r < cells.size(); ++r) EXPECT_EQ(widths[r].size(), cells[r].size());
}

TEST_F(Guides, ProgrammesInAnotherLanguageNeverShow) {
    const int abs = absOf(1);
    const std::string language = db->getEPGISOLangCode(abs).toStdString();
    ASSERT_EQ(sql("INSERT INTO epgdb.epglist_lang (source_oid, lang, ev_name, ev_desc) SELECT source_oid, 'zzz', "
                  "'Foreign', '' FROM epgdb.epglist_lang WHERE lang='" + language + "';"),
              "");
    ASSERT_EQ(sql("DELETE FROM epgdb.epglist_lang WHERE lang='" + language + "' AND source_oid IN (SELECT entry FROM "
                  "epgdb.epglist WHERE channel=" + std::to_string(abs) + ");"),
              "");
    make(1);
    tap(Key::EPG);
    EXPECT_FALSE(gridValue(Mdp::MATRIX_CELLS).contains("Foreign"));
    EXPECT_EQ(gridRows(Mdp::MATRIX_CELLS)[0].size(), 1);
}

// The Czech capture's guide (ISO 6937 texts on the air) with its services laid as the
// first channels: the list guide's day list and the grid's rows hold the shows the guide
// database holds, at their times, with their names as the library decoded them.
TEST_F(Guides, TheCzechCapturesGuideShowsInTheListGuideAndTheGrid) {
    ASSERT_NO_FATAL_FAILURE(stb::test::layCzechGuide([this](const std::string& q) { return sql(q); },
                                                     [this](int user) { return absOf(user); }));
    const std::string first =
        sql("SELECT min(start_epoch) FROM epgdb.epglist WHERE channel=" + std::to_string(absOf(1)) + ";");
    ASSERT_NE(first.find_first_of("0123456789"), std::string::npos) << first;
    const qint64 now = std::stoll(first) + 60;  // a minute into the first service's first show
    make(1, 0, now);
    const qint64 midnight = QDateTime::fromSecsSinceEpoch(now).date().startOfDay().toSecsSinceEpoch();
    // What the guide database holds for a channel from now to `to`, in start order (names
    // may hold ";", so rows are parted by control characters no text has).
    auto held = [&](int abs, qint64 to) {
        std::vector<Event> events;
        const QString rows = QString::fromStdString(
            sql("SELECT e.start_epoch || char(31) || e.dur_sec || char(31) || l.ev_name || char(30) FROM "
                "epgdb.epglist e, epgdb.epglist_lang l WHERE e.channel=" + std::to_string(abs) +
                " AND e.entry=l.source_oid AND l.lang='" + db->getEPGISOLangCode(abs).toStdString() +
                "' AND l.ev_name<>'' AND e.dur_sec>0 AND e.start_epoch+e.dur_sec>" + std::to_string(now) +
                " AND e.start_epoch<" + std::to_string(to) + " ORDER BY e.start_epoch;"));
        for (const QString& row : rows.split(QChar(30), Qt::SkipEmptyParts)) {
            const QStringList f = row.split(QChar(31));
            if (f.size() == 3) events.push_back(Event{f[0].trimmed().toLongLong(), f[1].toInt(), f[2]});
        }
        return events;
    };
    // A broadcast name as a list or a cell shows it (an elided one is extended from its text).
    auto shows = [](const QString& shown, const QString& name) {
        const QString cell = KvQGUIValueText::cell(name);
        return name.endsWith(QStringLiteral("...")) ? shown.startsWith(cell.left(cell.size() - 3)) : shown == cell;
    };
    auto accented = [](const QString& t) {
        for (const QChar c : t)
            if (c.unicode() > 0x7F && c.isLetter()) return true;
        return false;
    };
    int accentedNames = 0;

    // The list guide, channel by channel: the day's shows from the running one, at their
    // times (gap and divider rows apart).
    tap(Key::LIST);
    ASSERT_TRUE(listGuide->isVisible());
    for (int i = 0; i < int(std::size(stb::test::kCzechServices)); ++i) {
        SCOPED_TRACE(stb::test::kCzechServices[i]);
        const int abs = absOf(i + 1);
        if (i > 0) tap(Key::CURSOR_DOWN);
        ASSERT_EQ(dp->builtGuideChannel(), abs);
        // Today's shows, to 03:00 the next day when it is after 18:00.
        const std::vector<Event> day = held(abs, midnight + 86400 + (now > midnight + 18 * 3600 ? 3 * 3600 : 0));
        ASSERT_FALSE(day.empty());
        const QStringList rows = listGuide->showList->getRowTexts(), times = listGuide->timeList->getRowTexts();
        ASSERT_EQ(times.size(), rows.size());
        size_t k = 0;
        for (int r = 0; r < rows.size(); ++r) {
            if (rows[r].startsWith(QChar(0x0C))) continue;
            ASSERT_LT(k, day.size()) << "a show the guide does not hold: " << rows[r];
            EXPECT_TRUE(shows(rows[r], day[k].name)) << rows[r] << " / " << day[k].name;
            EXPECT_EQ(times[r], clockOf(day[k].start));
            if (accented(rows[r])) ++accentedNames;
            ++k;
        }
        EXPECT_EQ(k, day.size()) << "every show of the day";
    }
    tap(Key::LIST);
    ASSERT_FALSE(listGuide->visible);

    // The grid: each of the three rows holds the channel's shows of the four hours from
    // now, one cell each at its time, as wide as its share of the window.
    tap(Key::EPG);
    ASSERT_TRUE(grid->isVisible());
    EXPECT_EQ(gridValue(Mdp::MATRIX_START_TIME), clockOf(now));
    EXPECT_EQ(gridValue(Mdp::MATRIX_END_TIME), clockOf(now + 14400));
    const QList<QStringList> cells = gridRows(Mdp::MATRIX_CELLS), widths = gridRows(Mdp::MATRIX_CELL_WIDTHS);
    for (int i = 0; i < int(std::size(stb::test::kCzechServices)); ++i) {
        SCOPED_TRACE(stb::test::kCzechServices[i]);
        const std::vector<Event> window = held(absOf(i + 1), now + 14400 + 86400);
        ASSERT_LT(i, cells.size());
        ASSERT_EQ(widths[i].size(), cells[i].size());
        size_t k = 0;
        for (int c = 1; c < cells[i].size(); ++c) {
            if (cells[i][c].startsWith(KvQGUIMatrixView::SKIP_CELL)) continue;
            ASSERT_LT(k, window.size()) << cells[i][c];
            const Event& e = window[k];
            EXPECT_TRUE(shows(cells[i][c], e.name)) << cells[i][c] << " / " << e.name;
            EXPECT_EQ(qint64(grid->cellStarts[i][c]), e.start);
            EXPECT_EQ(widths[i][c].toLongLong(), e.start < now ? e.start + e.duration - now : e.duration);
            if (accented(cells[i][c])) ++accentedNames;
            ++k;
        }
        // The row runs until its cells fill the window (the channel's cell counts): what
        // the guide holds after that is left out.
        ASSERT_GT(k, 0u);
        qint64 filled = 0;
        for (int c = 0; c + 1 < widths[i].size(); ++c) filled += widths[i][c].toLongLong();
        EXPECT_LT(filled, 1800 + 14400);
        if (k < window.size()) {
            EXPECT_GE(filled + widths[i].last().toLongLong(), 1800 + 14400) << "a show left out: " << window[k].name;
        }
    }
    EXPECT_GT(accentedNames, 0) << "the capture's names keep their diacritics";
}

class Rebuilds : public Guides, public ::testing::WithParamInterface<bool> {};

// The table is rebuilt by the guide notice (3003) and by the clock's hour, never by the
// channel notice (3002).
TEST_P(Rebuilds, TheGuideNoticeAndTheHourRebuildTheTableAndTheChannelNoticeDoesNot) {
    const bool byHour = GetParam();
    make(1);
    const int abs = absOf(1);
    const std::string language = db->getEPGISOLangCode(abs).toStdString();
    ASSERT_EQ(sql("UPDATE epgdb.epglist_lang SET ev_name='Renamed' WHERE lang='" + language +
                  "' AND source_oid IN (SELECT entry FROM epgdb.epglist WHERE channel=" + std::to_string(abs) + ");"),
              "");
    notice(3002);
    QThreadPool::globalInstance()->waitForDone();
    pump();
    grid->updateMatrix();
    EXPECT_FALSE(gridValue(Mdp::MATRIX_CELLS).contains("Renamed"));
    if (byHour)
        grid->handleDataEvent(KvQDataTimeProvider::HOUR_CHANGE_TIME);
    else
        notice(3003);
    // The completion event refreshes the grid itself.
    EXPECT_TRUE(waitFor([&] { return gridValue(Mdp::MATRIX_CELLS).contains("Renamed"); }));
}

INSTANTIATE_TEST_SUITE_P(Triggers, Rebuilds, ::testing::Values(false, true));

// A refresh that falls while a rebuilt table is swapped in finds it busy: the grid is
// empty for that moment, with nothing for a key to act on, and the rebuild's completion
// event fills it again.
TEST_F(Guides, ARefreshDuringTheSwapShowsAnEmptyGridThatTheCompletionEventFills) {
    make(1);
    tap(Key::EPG);
    const int column = laterProgramme(0);
    ASSERT_GT(column, 0);
    cursorTo(0, column);
    const QString full = gridValue(Mdp::MATRIX_CELLS);
    std::promise<void> swapping, refreshed;
    std::shared_future<void> refreshDone = refreshed.get_future().share();
    std::atomic<bool> first{true};
    KvQSTBDatabase::guideMapSwapping = [&swapping, refreshDone, &first] {
        if (!first.exchange(false)) return;
        swapping.set_value();
        refreshDone.wait();
    };
    // Whatever fails below, the rebuild is let go and the hook goes with the test.
    bool released = false;
    auto release = [&] {
        if (released) return;
        released = true;
        first = false;
        refreshed.set_value();
        QThreadPool::globalInstance()->waitForDone();
        KvQSTBDatabase::guideMapSwapping = nullptr;
    };
    struct Guard {
        std::function<void()> f;
        ~Guard() { f(); }
    } guard{release};
    notice(3003);
    std::future<void> inSwap = swapping.get_future();
    ASSERT_EQ(inSwap.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "no rebuild";
    grid->updateMatrix();
    EXPECT_EQ(gridValue(Mdp::MATRIX_CELLS), "");
    EXPECT_EQ(gridValue(Mdp::MATRIX_CELL_WIDTHS), "");
    EXPECT_TRUE(grid->cellStarts.isEmpty());
    EXPECT_TRUE(grid->cellDurations.isEmpty());
    const auto before = KvQSTBScheduler::getTaskScheduler()->taskList().size();
    tap(Key::RECORD);
    EXPECT_EQ(KvQSTBScheduler::getTaskScheduler()->taskList().size(), before);
    EXPECT_TRUE(grid->visible);
    refreshed.set_value();
    released = true;
    EXPECT_TRUE(waitFor([&] { return gridValue(Mdp::MATRIX_CELLS) == full; })) << gridValue(Mdp::MATRIX_CELLS);
    EXPECT_FALSE(grid->cellStarts.isEmpty());
    QThreadPool::globalInstance()->waitForDone();  // the hook is not running any more
    KvQSTBDatabase::guideMapSwapping = nullptr;
}

TEST_F(Guides, EachMinuteMovesTheWindow) {
    make(1);
    tap(Key::EPG);
    const qint64 now = nowSecs();
    EXPECT_EQ(gridValue(Mdp::MATRIX_START_TIME), clockOf(now));
    setWall(now + 60);
    grid->handleDataEvent(KvQDataTimeProvider::MINUTE_CHANGE_TIME);
    EXPECT_EQ(gridValue(Mdp::MATRIX_START_TIME), clockOf(now + 60));
    EXPECT_EQ(gridValue(Mdp::MATRIX_END_TIME), clockOf(now + 60 + 14400));
    EXPECT_EQ(gridValue(Mdp::CURRENT_TIME), clockOf(now + 60));
}

TEST(GridProvider, StartsWithItsTwoValuesAndNoSelectionTime) {
    KvQSTBMatrixPanelDP* p = KvQSTBMatrixPanelDP::getInstance();
    EXPECT_EQ(p, KvQSTBMatrixPanelDP::getInstance());
    EXPECT_EQ(*p->getDataByName(Mdp::MATRIX_CELLS), "a1;a2");
    EXPECT_EQ(*p->getDataByName(Mdp::MATRIX_CELL_WIDTHS), "300;300");
    EXPECT_EQ(*p->getDataByName(Mdp::MATRIX_SEL_TIME), KvQDataProvider::emptyMessage());
    delete p;
    EXPECT_EQ(KvQSTBMatrixPanelDP::thisDP, nullptr);
}

}  // namespace
