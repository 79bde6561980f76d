/*
 * Lists the pending scheduler tasks by day and lets the user change a task's repetition or delete
 * it. dataMiner turns the query into four parallel row lists, which publishRows sends to the three
 * visible columns through the panel's own data provider. The focus moves from tasksList to repList
 * to opList and back, with exactly one of them meant to be selected; handleDataEvent checks that
 * selection before it acts on a list's event. Changes go to the scheduler as well as to the rows
 * held here.
 */
#include "KvQSTBScheduleEdit.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QSqlQuery>
#include <QVariant>

#include "KvQGUIHorizontalBar.h"
#include "KvQGUILabel.h"
#include "KvQGUIListView.h"
#include "KvQGUIPanel.h"
#include "KvQGUIProxy.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUISVGImage.h"
#include "KvQGUIValueText.h"
#include "KvQKeys.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBPanelFrame.h"
#include "KvQSTBScheduler.h"
#include "KvQSTBSystem.h"

const std::string KvQSTBScheduleEdit::PANEL_NAME = "panel_name";
const std::string KvQSTBScheduleEdit::TASKTYPE_LIST = "tasktype_list";
const std::string KvQSTBScheduleEdit::TIME_LIST = "time_list";
const std::string KvQSTBScheduleEdit::TASK_LIST = "task_list";
const std::string KvQSTBScheduleEdit::REP_LIST = "rep_list";
const std::string KvQSTBScheduleEdit::STATE_LIST = "state_list";
const std::string KvQSTBScheduleEdit::OP_LIST = "op_list";
const std::string KvQSTBScheduleEdit::PANEL_HELP = "panel_help";
const std::string KvQSTBScheduleEdit::AUTO_SELECT_STARTEPOH_ON_CH = "auto_select";

namespace {
constexpr int kTomorrow = 93;  // 94 to 100: Monday to Sunday
constexpr int kTitle = 215, kHelp = 259;
// Row numbers in OP_LIST, so they must keep the order of {223, 180, 192} in the constructor.
constexpr int kApply = 0, kTakeBack = 1, kDelete = 2;

KvQSTBDatabase& db() { return *KvQSTBDatabase::getInstance(); }
QString lang(int item) { return db().getLangItemById(item); }
// A semicolon separates rows in the list data, which is why each text goes through cell before the
// join.
QString langs(std::initializer_list<int> items) {
    QStringList t;
    for (int i : items) t << KvQGUIValueText::cell(lang(i));
    return t.join(QLatin1Char(';'));
}
QDateTime local(unsigned int epoch) { return QDateTime::fromSecsSinceEpoch(qint64(epoch)).toLocalTime(); }
// A day heading has a default-constructed task in rowTasks, recognised by start 0. Code that takes
// a row for a task must test this first.
bool isHeader(const KvQSTBSchedulerTask& t) { return t.start_epoch == 0; }
}  // namespace

KvQSTBScheduleEdit::KvQSTBScheduleEdit()
    : KvQSTBFramePanel(0.05f, 0.1f, 0.9f, 0.8f),
      reminderMark(QString::fromUtf8("\xE2\x9C\x94")),
      recordingMark(QString::fromUtf8("\xE2\x9C\x87")) {
    panelName = QStringLiteral("scheduleEditPanel");
    basePanelName = QStringLiteral("KvQSTBScheduleEdit-basePanel:SimplePanel");
    setDataByName(PANEL_NAME, lang(kTitle));
    setDataByName(REP_LIST, langs({217, 218, 219, 220}));
    setDataByName(STATE_LIST, langs({221, 222}));
    setDataByName(OP_LIST, langs({223, 180, 192}));
    setDataByName(PANEL_HELP, lang(kHelp));
    // The panel listens to its own provider here: setting this key from outside makes
    // handleDataEvent call autoSelect.
    addDataListener(AUTO_SELECT_STARTEPOH_ON_CH, this);
}

KvQSTBScheduleEdit::~KvQSTBScheduleEdit() = default;

void KvQSTBScheduleEdit::handleRemoteEvent(int code) {
    if (code == EVT_RELOAD) dataMiner();
}

void KvQSTBScheduleEdit::buildWidgets() {
    auto rel = [](float x, float y, float w, float h) { return new KvQGUIRelativeSize(x, y, w, h); };
    // Ties a list to its data key, so setting that key later reaches the list; the caller still
    // has to add it to a parent.
    auto list = [this](const std::string& key, KvQGUIRelativeSize* size, int rows) {
        auto* l = new KvQGUIListView(key, size, rows, 20, false);
        addDataListener(key, l);
        return l;
    };
    titleLabel = new KvQGUILabel(PANEL_NAME, rel(0, 0.01f, 1, 0.06f), 1, 30);
    addDataListener(PANEL_NAME, titleLabel);
    basePanel->addItem(titleLabel);
    editArea = new KvQGUIProxy(rel(0, 0.09f, 1, 0.32f));
    basePanel->addItem(editArea);
    stateList = list(STATE_LIST, rel(0, 0.1f, 0.3f, 0.8f), 4);
    stateList->setSelectable(false);
    editArea->addItem(stateList);
    repList = list(REP_LIST, rel(0.35f, 0.1f, 0.3f, 0.8f), 4);
    editArea->addItem(repList);
    opList = list(OP_LIST, rel(0.7f, 0.1f, 0.3f, 0.8f), 4);
    opList->setVisible(false);
    opList->addDataListener(KvQGUIListView::ITEM_SELECTED_IDX, this);
    editArea->addItem(opList);
    okIcon = new KvQGUISVGImage(rel(0.775f, 0.8f, 0.1f, 0.2f), QStringLiteral("/opt/zad/bin/ok_button.svg"),
                                KvQGUISVGImage::FillHeight);
    okIcon->name = QStringLiteral("okIcon-image:KvQGUISVGImage");
    editArea->addItem(okIcon);
    indicateUp = new KvQGUISVGImage(rel(0.8f, 0.7f, 0.05f, 0.1f), QStringLiteral("/opt/zad/bin/up_action.svg"),
                                    KvQGUISVGImage::FillHeight);
    indicateUp->name = QStringLiteral("indicateUp-image:KvQGUISVGImage");
    editArea->addItem(indicateUp);
    typeList = list(TASKTYPE_LIST, rel(0, 0.43f, 0.037f, 0.52f), 8);
    typeList->setFlags(2);
    basePanel->addItem(typeList);
    timesList = list(TIME_LIST, rel(0.037f, 0.43f, 0.4812f, 0.52f), 8);
    timesList->name = QStringLiteral("times");
    // The links form a chain from tasksList over timesList to typeList. Row n must therefore mean
    // the same task in all three columns, headings included.
    timesList->setSlaveList(typeList);
    tasksList = list(TASK_LIST, rel(0.5182f, 0.43f, 0.48f, 0.52f), 8);
    tasksList->name = QStringLiteral("tasks");
    tasksList->setSlaveList(timesList);
    tasksList->elideText = true;
    tasksList->setSelected(true);
    // handleDataEvent tells events apart by name only, so the cursor event is taken from tasksList
    // alone and the selection event from opList alone.
    tasksList->addDataListener(KvQGUIListView::CURRENT_ACTIVE_IDX, this);
    basePanel->addItem(timesList);
    basePanel->addItem(tasksList);
    helpLabel = new KvQGUILabel(PANEL_HELP, rel(0.037f, 0.94f, 0.97f, 0.06f), 1, 30);
    addDataListener(PANEL_HELP, helpLabel);
    basePanel->addItem(helpLabel);
    divBar = new KvQGUIHorizontalBar(rel(0, 0.08f, 0.4419f, 0.005f), basePanel->getContextXMargin());
    divBar->name = QStringLiteral("KvQSTBScheduleEdit-divBar:KvQGUIHorizontalBar");
    divBar->setDirty();
    basePanel->addItem(divBar);
    div2Bar = new KvQGUIHorizontalBar(rel(0, 0.41f, 0.619f, 0.005f), basePanel->getContextXMargin());
    div2Bar->name = QStringLiteral("KvQSTBScheduleEdit-div2Bar:KvQGUIHorizontalBar");
    div2Bar->setDirty();
    basePanel->addItem(div2Bar);
    KvQSTBScheduler::getTaskScheduler()->trackNextTaskByTime();
    // Comes after the widgets, so the lists are already registered as listeners when the rows are
    // published and the hints exist when an empty result hides them.
    dataMiner();
    tasksList->setDataIndex(0);
}

// Rebuilds the rows from the database. Each step appends to all four lists together, because
// followCursor, autoSelect and runOperation use a list row directly as an index into rowTasks. If
// the query fails, empty lists are published and the old rows disappear.
void KvQSTBScheduleEdit::dataMiner() {
    rowTasks.clear();
    typeRows.clear();
    timeRows.clear();
    taskRows.clear();
    // Days are calendar dates on the box clock in local time: a task a year from now is
    // not today, and 1 January after 31 December is tomorrow.
    const QDate today = local(unsigned(KvQSTBScheduler::nowEpoch())).date();
    // Starting from today means that today's tasks get no heading; the first heading appears at
    // the first task of another day.
    QDate currentDay = today;
    const KvQSTBSystem& s = KvQSTBSystem::current();
    QSqlQuery* q = db().getPrepedQuery(KvQSTBDatabase::DB_CONF, KvQSTBDatabase::SQLStatment::PendingTasks);
    if (db().executeQuery(*q, "virtual void KvQSTBScheduleEdit::dataMiner()")) {
        while (q->next()) {
            const KvQSTBSchedulerTask t(*q);
            const bool recording = t.task == KvQSTBSchedulerTask::Recording;
            // The gaps are minutes and widen only the times shown for recordings. With gaps of 5
            // and 10, a recording at 20:00 lasting 3600 seconds reads 19:55-21:10, while the
            // stored task keeps its own start.
            const unsigned int startGap = recording ? unsigned(s.curRecStartGap) * 60u : 0u;
            const unsigned int endGap = recording ? unsigned(s.curRecEndGap) * 60u : 0u;
            const QDateTime shownStart = local(t.start_epoch - startGap);
            const QDateTime shownEnd = local(t.start_epoch + unsigned(t.duration) + endGap);
            // The day comes from the widened start, so a recording at 00:02 with a start gap of 5
            // is listed under the day before.
            const QDate day = shownStart.date();
            if (day != currentDay) {
                currentDay = day;
                // dayOfWeek runs from 1 for Monday to 7 for Sunday. If today is Wednesday, a task
                // on Thursday gets 93 and one on Saturday gets 93 + 6 = 99.
                const int item = day == today.addDays(1) ? kTomorrow : kTomorrow + day.dayOfWeek();
                typeRows << QString();
                timeRows << QString();
                taskRows << KvQGUIListView::SKIP_ROW +
                                KvQGUIValueText::cell(lang(item) + shownStart.toString(QStringLiteral(" dd/MM:")));
                // Placeholder that keeps rowTasks in step with the heading row just added to the
                // columns.
                rowTasks << KvQSTBSchedulerTask();
            }
            rowTasks << t;
            // A task that is neither reminder nor recording still adds an empty cell, or the
            // columns would shift against each other.
            typeRows << (t.task == KvQSTBSchedulerTask::Reminder ? reminderMark : recording ? recordingMark : QString());
            timeRows << KvQGUIValueText::cell(shownStart.toString(QStringLiteral("hh:mm")) + QLatin1Char('-') +
                                              shownEnd.toString(QStringLiteral("hh:mm")) + QLatin1Char(' ') + t.serv_name);
            taskRows << KvQGUIValueText::cell(t.task_params);
        }
    }
    if (rowTasks.isEmpty()) showHints(false);
    db().endQuery(*q, KvQSTBDatabase::DB_CONF);
    publishRows();
}

void KvQSTBScheduleEdit::publishRows() {
    setDataByName(TASKTYPE_LIST, typeRows.join(QLatin1Char(';')));
    setDataByName(TIME_LIST, timeRows.join(QLatin1Char(';')));
    setDataByName(TASK_LIST, taskRows.join(QLatin1Char(';')));
}

// The icons are checked because a reload event can run dataMiner before buildWidgets has made
// them.
void KvQSTBScheduleEdit::showHints(bool on) {
    if (okIcon) okIcon->setVisible(on);
    if (indicateUp) indicateUp->setVisible(on);
}

void KvQSTBScheduleEdit::handleDataEvent(const std::string& name) {
    if (name == KvQGUIListView::CURRENT_ACTIVE_IDX) {
        // Cursor events count only while tasksList has the focus, so a move made during an
        // operation does not come through here; runOperation calls followCursor itself.
        if (tasksList && tasksList->isSelected()) followCursor();
    } else if (name == AUTO_SELECT_STARTEPOH_ON_CH) {
        autoSelect();
    } else if (name == KvQGUIListView::ITEM_SELECTED_IDX) {
        if (opList && opList->isSelected()) runOperation();
    }
}

// Shows the repetition and state of the task under the cursor. Both values serve directly as row
// numbers in REP_LIST and STATE_LIST, so the order of those texts must match the stored codes. On
// a heading or outside the rows the two lists stay as they are.
void KvQSTBScheduleEdit::followCursor() {
    const int i = tasksList->getDataIndex();
    if (i < 0 || i >= rowTasks.size() || isHeader(rowTasks[i])) return;
    repList->setDataIndex(rowTasks[i].repeat_time);
    stateList->setDataIndex(rowTasks[i].status);
}

void KvQSTBScheduleEdit::autoSelect() {
    const QStringList parts = getDataProvider()->getDataByName(AUTO_SELECT_STARTEPOH_ON_CH)->split(QLatin1Char(';'));
    if (parts.size() != 2 || !tasksList) return;
    // The text holds the start first and the channel second, the reverse of the constructor's
    // arguments: "1700000000;12" looks for channel 12 at start 1700000000.
    const KvQSTBSchedulerTask key(parts[1].toInt(), parts[0].toUInt());
    for (int row = 0; row < rowTasks.size(); ++row) {
        if (isHeader(rowTasks[row]) || !(rowTasks[row] == key)) continue;
        if (row > 0) tasksList->setDataIndex(row);
        return;
    }
}

void KvQSTBScheduleEdit::runOperation() {
    const int r = opList->getDataIndex();
    const int i = tasksList->getDataIndex();
    const bool onTask = i >= 0 && i < rowTasks.size() && !isHeader(rowTasks[i]);
    KvQSTBScheduler* scheduler = KvQSTBScheduler::getTaskScheduler();
    if (r == kTakeBack) {
        // Puts the stored repetition back into the list, undoing a choice not yet applied; without
        // a task under the cursor it shows row 0.
        repList->setDataIndex(onTask ? rowTasks[i].repeat_time : 0);
    } else if (r == kApply && onTask) {
        KvQSTBSchedulerTask t = rowTasks[i];
        t.repeat_time = repList->getDataIndex();
        // The local row is replaced too, so that followCursor and a later take-back show the
        // applied value without a new query.
        rowTasks[i] = t;
        // The scheduler finds its copy by channel and time, which this does not change.
        scheduler->updateInLocalStorage(t, t);
        scheduler->runUpdateTask(t);
    } else if (r == kDelete && onTask) {
        // Copied out before removal, since the scheduler call below still needs the task. The same
        // index must go from all four lists to keep the rows aligned.
        const KvQSTBSchedulerTask t = rowTasks.takeAt(i);
        typeRows.removeAt(i);
        timeRows.removeAt(i);
        taskRows.removeAt(i);
        scheduler->removeSchedTask(t);
        publishRows();
        // The cursor goes to the row above: deleting row 3 leaves it on row 2.
        tasksList->setDataIndex(i - 1);
        if (rowTasks.isEmpty()) {
            repList->setDataIndex(0);
            stateList->setDataIndex(0);
        } else {
            followCursor();
        }
    }
}

// Moves the focus between the lists. OK goes from tasks to repetition, then to operations, then
// back to tasks; RIGHT does only the middle step. LEFT goes from operations to repetition, and
// from tasks to the menu. The branches form one else-if chain, so a single press makes at most one
// move even though each branch changes the selection the next one tests.
void KvQSTBScheduleEdit::handleKeyPress(QKeyEvent* e) {
    if (e->isAutoRepeat()) return;
    const int key = e->key();
    if (key == KvQKey::OK || (key == KvQKey::CURSOR_RIGHT && repList->isSelected())) {
        if (key == KvQKey::OK && tasksList->isSelected() && !rowTasks.isEmpty()) {
            repList->setSelected(true);
            tasksList->setSelected(false);
            opList->setVisible(true);
            showHints(false);
        } else if (repList->isSelected()) {
            opList->setSelected(true);
            repList->setSelected(false);
        } else if (key == KvQKey::OK && opList->isSelected()) {
            // runOperation acts only while opList is selected, so the event for the chosen
            // operation must have arrived before this branch deselects the list.
            repList->setSelected(false);
            tasksList->setSelected(true);
            // Back to the first operation, so the list does not open on delete the next time.
            opList->setDataIndex(0);
            opList->setSelected(false);
            opList->setVisible(false);
            // A deletion may have emptied the list, and then there is no task for the hints to
            // refer to.
            if (!rowTasks.isEmpty()) showHints(true);
        } else if (key == KvQKey::OK && rowTasks.isEmpty()) {
            showHints(false);
        }
        return;
    }
    if (key == KvQKey::CURSOR_LEFT) {
        if (tasksList->isSelected()) {
            KvQSTBPanelFrame::leftToMenu(*this);
        } else if (opList->isSelected()) {
            opList->setSelected(false);
            repList->setSelected(true);
        }
        return;
    }
    // Opened from the menu, which waits hidden: EXIT brings its base panel back.
    if (key == KvQKey::EXIT) KvQSTBPanelFrame::exitToMenu(*this);
}
