/*
 * Shows a grid of channels against time and lets the remote's keys page through it and act on a
 * cell. Rebuilds of the programme table run in the thread pool; a user event then leads back to
 * updateMatrix, which publishes cells, widths and time marks for the widgets to pick up, and to
 * updateShowdata, which describes the cell under the cursor. firstRow and timeOffset choose the
 * page. cellStarts and cellDurations must match the cells last published, because the key actions
 * take their times from them. contextInit has to build the widgets before the grid can be shown or
 * take keys.
 */
#include "KvQSTBMatrixPanel.h"

#include <QKeyEvent>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include "KvQApplication.h"
#include "KvQDataTimeProvider.h"
#include "KvQGUIHorizontalBar.h"
#include "KvQGUILabel.h"
#include "KvQGUIListView.h"
#include "KvQGUIMatrixView.h"
#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUISVGImage.h"
#include "KvQKeys.h"
#include "KvQSTBInfoPanel.h"
#include "KvQSTBInfoPanelDP.h"
#include "KvQSTBInfoPanelDPShared.h"
#include "KvQSTBMatrixPanelDP.h"
#include "KvQSTBProxy.h"
#include "KvQSTBScheduler.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBSmallPanels.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerState.h"
#include "KvSTBControlFactory.h"
#include "messagePanel/KvQSTBMessagePanel.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"

namespace {

using Mdp = KvQSTBMatrixPanelDP;
constexpr int kStbException = 14;
constexpr int kGuideChanged = 3003;
// The channel-name column is counted as extra seconds of width: a window of 14400 s gives the view
// 16200 s in all, of which the names take 1800. The view's constructor and getMatrixGuide must be
// given the same sum, or cells and axis drift apart.
constexpr int kNameColumnSecs = 1800;
constexpr int kMaxCells = 20;
constexpr int kOkLabelItem = 226;
constexpr int kReminderTask = 1, kRecordTask = 2;
const QString kIcons = QStringLiteral("/opt/zad/bin/");
// The marks are stored in the cell text itself, so they have to be stripped before a title is
// handed to the scheduler.
const QString kReminderMark = QString(QChar(0x2714));
const QString kRecordMark = QString(QChar(0x2707));

// Values are fractions, not pixels: 0.05, 0.05, 0.9, 0.9 leaves a margin of a twentieth on each
// side.
KvQGUIRelativeSize* at(float x, float y, float w, float h) { return new KvQGUIRelativeSize(x, y, w, h); }

void named(KvQShapeComponent* c, const char* n) {
    QString s = QString::fromLatin1(n);
    c->setName(s);
}

// Null as long as there are no settings, so callers test the result before using it.
KvQSTBProxy* theProxy() { return KvQSTBSettingsAccess::settings ? KvQSTBSettingsAccess::settings->proxy() : nullptr; }

// The settings hold the provider under a more general type; the cast gives null if it is some
// other provider, and callers then work with no channels.
KvQSTBInfoPanelDP* infoProvider() {
    return KvQSTBSettingsAccess::settings ? dynamic_cast<KvQSTBInfoPanelDP*>(KvQSTBSettingsAccess::settings->infoProvider())
                                          : nullptr;
}

QString userName() { return KvQSTBSystem::current().userName; }

// A programme cell's text: neither a gap nor empty (an emptied refresh, a row past the list).
bool hasProgramme(const QString& text) { return !text.isEmpty() && !text.startsWith(KvQGUIMatrixView::SKIP_CELL); }

// Takes its own copy and removes each occurrence of both marks, so a cell that carries one gives
// back the plain title.
QString withoutMarks(QString text) {
    text.remove(kReminderMark);
    text.remove(kRecordMark);
    return text;
}

}  // namespace

KvQSTBMatrixPanel::KvQSTBMatrixPanel() {
    visible = false;
    handlesStbExceptions = true;
    // The first grid built also creates the provider, as getInstance makes it on demand.
    setDataProvider(KvQSTBMatrixPanelDP::getInstance());
    if (KvQSTBDatabase* d = KvQSTBDatabase::db) d->setGuideReceiver(this);
}

KvQSTBMatrixPanel::~KvQSTBMatrixPanel() {
    // No rebuild may post to a grid that is gone, nor outlive it unseen.
    if (KvQSTBDatabase* d = KvQSTBDatabase::db) d->setGuideReceiver(nullptr);
    // The receiver is cleared before this wait. The other way round, a rebuild ending during the
    // wait could still find this object and post to it. The wait blocks the GUI thread until the
    // running rebuilds are done.
    for (QFuture<void>& f : rebuilds) f.waitForFinished();
    // Null if contextInit has not run, in which case no listener was added either.
    if (timeProvider) {
        timeProvider->removeDataListener(KvQDataTimeProvider::HOUR_CHANGE_TIME, this);
        timeProvider->removeDataListener(KvQDataTimeProvider::MINUTE_CHANGE_TIME, this);
        if (clockLabel) timeProvider->removeDataListener(KvQDataTimeProvider::CURRENT_TIME, clockLabel);
    }
}

void KvQSTBMatrixPanel::repaintRoot() {
    if (QWidget* root = getQtRoot()) root->update();
}

// An add count of zero means the panel is not in the proxy's tree yet. It adds itself only if it
// is the grid the proxy holds, so another instance stays out.
void KvQSTBMatrixPanel::ensureInTree() {
    KvQSTBProxy* p = theProxy();
    if (p && p->matrixPanel == this && getAddCount() == 0) p->addItem(this);
}

void KvQSTBMatrixPanel::handleDisplayChange(QRect*) { KvQSTBLayOutInParent(*this); }

void KvQSTBMatrixPanel::setVisible(bool v) { KvQSTBSetPanelVisible(*this, v); }

void KvQSTBMatrixPanel::clear(QPainter& p) {
    if (basePanel) basePanel->clear(p);
}

// Asked afresh on each call, since the list can change while the grid is up; 0 without a provider.
int KvQSTBMatrixPanel::channelCount() {
    KvQSTBInfoPanelDP* info = infoProvider();
    return info ? info->getCurrentChCount() : 0;
}

// Channel numbers count from 1 while rows and firstRow count from 0: with firstRow 6 and the
// cursor on row 2 the result is 9.
int KvQSTBMatrixPanel::rowChannelNo() { return firstRow + 1 + (matrixView ? matrixView->getSelectedRow() : 0); }

// The scheduler, the tuner front end and the programme lookup take this absolute number, not the
// position in the user's list.
int KvQSTBMatrixPanel::rowAbsChannel() {
    return KvQSTBDatabase::getInstance()->getAbsChannelNo(userName(), rowChannelNo());
}

// QList::value gives a default for an index out of range, so a missing row or cell yields 0.
// Callers read 0 as "no programme here", which also covers the channel cell.
unsigned int KvQSTBMatrixPanel::startAt(int row, int column) const { return cellStarts.value(row).value(column); }

int KvQSTBMatrixPanel::durationAt(int row, int column) const { return cellDurations.value(row).value(column); }

void KvQSTBMatrixPanel::contextInit() {
    // The layout is redone on each call; everything below the next test is built once, so a
    // repeated call adds no second set of widgets or listeners.
    handleDisplayChange(nullptr);
    if (initialized) return;
    named(this, "PanelMATRIXGUIDE");
    backgroundColor = parentBackground();
    timeProvider = KvQDataTimeProvider::getInstance();
    timeProvider->addDataListener(KvQDataTimeProvider::HOUR_CHANGE_TIME, this);
    timeProvider->addDataListener(KvQDataTimeProvider::MINUTE_CHANGE_TIME, this);
    KvQDataProviderInterface* dp = getDataProvider();

    baseSize = at(0.05f, 0.05f, 0.9f, 0.9f);
    basePanel = new KvQGUIPanel(baseSize);
    addItem(basePanel);
    named(basePanel, "matrix-basePanel:KvQGUIPanel");
    // Takes the member pointer by reference, so one call creates the image, stores it in its
    // field, puts it under basePanel and sets whether it shows at first.
    auto picture = [this](KvQGUISVGImage*& icon, KvQGUIRelativeSize* size, const char* file, bool shown,
                          const char* n) {
        icon = new KvQGUISVGImage(size, kIcons + QLatin1String(file), KvQGUISVGImage::FillHeight);
        basePanel->addItem(icon);
        named(icon, n);
        icon->setVisible(shown);
    };
    // Subscribes the label to the value of the same name, so a later setDataByName is enough to
    // change its text. Flags of 0 leave the label's own setting alone.
    auto label = [&](KvQGUILabel*& l, const std::string& dataName, KvQGUIRelativeSize* size, int lines, int flags,
                     const char* n) {
        l = new KvQGUILabel(dataName, size, lines, 30);
        basePanel->addItem(l);
        if (dp) dp->addDataListener(dataName, l);
        named(l, n);
        if (flags) l->setFlags(flags);
    };
    picture(clockIcon, at(0.01f, 0.03f, 0.05f, 0.09f), "bw_clock.svg", true, "matrix-clockIcon:KvQGUISVGImage");
    clockLabel = new KvQGUILabel(KvQDataTimeProvider::CURRENT_TIME, at(0.08f, 0.04f, 0.15f, 0.07f), 1, 30);
    basePanel->addItem(clockLabel);
    // The clock takes its text from the time provider, unlike the other labels, which listen to
    // the panel's provider. That is why the destructor removes it from the time provider
    // separately.
    clockLabel->setDataProvider(timeProvider);
    timeProvider->addDataListener(KvQDataTimeProvider::CURRENT_TIME, clockLabel);
    named(clockLabel, "matrix-clock:KvQGUILabel");
    label(selShowLabel, Mdp::MATRIX_SEL_SHOW, at(0.25f, 0.015f, 0.75f, 0.12f), 2, 0, "matrix-selShow:KvQGUILabel");
    label(startTimeLabel, Mdp::MATRIX_START_TIME, at(0.1f, 0.15f, 0.2f, 0.05f), 1, 0x81,
          "matrix-startTime:KvQGUILabel");
    label(midTimeLabel, Mdp::MATRIX_MID_TIME, at(0.45f, 0.15f, 0.2f, 0.05f), 1, 0x84, "matrix-midTime:KvQGUILabel");
    label(endTimeLabel, Mdp::MATRIX_END_TIME, at(0.8f, 0.15f, 0.2f, 0.05f), 1, 0x82, "matrix-endTime:KvQGUILabel");
    divider = new KvQGUIHorizontalBar(at(0.0f, 0.15f, 0.8f, 0.01f), 0);
    basePanel->addItem(divider);
    named(divider, "matrix-divider:KvQGUIHorizontalBar");
    matrixView = new KvQGUIMatrixView(Mdp::MATRIX_CELLS, Mdp::MATRIX_CELL_WIDTHS, at(0.0f, 0.2f, 1.0f, 0.75f),
                                      windowSpan + kNameColumnSecs, visibleRows, kMaxCells);
    basePanel->addItem(matrixView);
    if (dp) {
        dp->addDataListener(Mdp::MATRIX_CELLS, matrixView);
        dp->addDataListener(Mdp::MATRIX_CELL_WIDTHS, matrixView);
    }
    named(matrixView, "matrix-view:KvQGUIMatrixView");
    matrixView->setSelected(true);
    matrixView->setEnabled(true);
    // Column 0 holds the channel name, so programmes start at column 1. The key handling and
    // updateShowdata rely on this.
    matrixView->titleColumn = true;
    matrixView->setSelectedRowColumn(0, 0);
    // The arrows start out for the first page: the window begins at the current time and can move
    // only forward, so just the right arrow shows. setArrows takes over from the first paging
    // step.
    picture(leftArrow, at(0.0f, 0.95f, 0.05f, 0.05f), "arrow_left.svg", false, "matrix-leftArrow:KvQGUISVGImage");
    picture(rightArrow, at(0.95f, 0.95f, 0.05f, 0.05f), "arrow_right.svg", true, "matrix-rightArrow:KvQGUISVGImage");
    picture(downArrow, at(0.45f, 0.95f, 0.05f, 0.05f), "arrow_dn.svg", false, "matrix-downArrow:KvQGUISVGImage");
    picture(upArrow, at(0.5f, 0.95f, 0.05f, 0.05f), "arrow_up.svg", false, "matrix-upArrow:KvQGUISVGImage");

    // The first table is requested here; the grid gets its programmes when the finished rebuild
    // posts its event.
    rebuildGuideTable();
    downArrow->setVisible(channelCount() > visibleRows);
    initialized = true;
}

void KvQSTBMatrixPanel::rebuildGuideTable() {
    // Drops finished futures so that the list does not grow by one an hour. Going from the end
    // keeps the indexes still to be visited valid after removeAt.
    for (int i = rebuilds.size() - 1; i >= 0; --i)
        if (rebuilds[i].isFinished()) rebuilds.removeAt(i);
    const unsigned int now = unsigned(infodp::nowSecs());
    const int span = lutSpan;
    // The time and span are captured by value, so the pool thread does not touch this object's
    // fields.
    rebuilds.append(QtConcurrent::run([now, span] { KvQSTBDatabase::updateMatrixGuideLUT(now, span); }));
}

// Each arrow follows the test its paging method uses. With six rows, firstRow 4 and 10 channels
// the down arrow is off, since 4 + 6 is not below 10. The right arrow goes off once timeOffset
// reaches 61200 - 14400 = 46800, so the pages start at 0, 14400, 28800, 43200 and 57600 s.
void KvQSTBMatrixPanel::setArrows() {
    if (!leftArrow) return;
    const int n = channelCount();
    leftArrow->setVisible(timeOffset > 0);
    rightArrow->setVisible(timeOffset < lutSpan - windowSpan);
    upArrow->setVisible(firstRow > 0);
    downArrow->setVisible(firstRow + visibleRows < n);
    for (KvQGUISVGImage* a : {leftArrow, rightArrow, upArrow, downArrow}) a->setUpdate();
}

// Must run after each change of firstRow or timeOffset, since it alone refills the cells and the
// two lists that belong to them. It leaves the description line as it is; callers that need it
// follow with updateShowdata.
void KvQSTBMatrixPanel::updateMatrix() {
    KvQDataProviderInterface* dp = getDataProvider();
    if (!dp) return;
    const qint64 now = infodp::nowSecs();
    dp->setDataByName(Mdp::CURRENT_TIME, infodp::clockText(now));
    // The offset is added to the present time, not to a fixed page start, so the window moves
    // along with the clock at each minute refresh.
    const qint64 start = now + timeOffset;
    dp->setDataByName(Mdp::MATRIX_START_TIME, infodp::clockText(start));
    dp->setDataByName(Mdp::MATRIX_MID_TIME, infodp::clockText(start + windowSpan / 2));
    dp->setDataByName(Mdp::MATRIX_END_TIME, infodp::clockText(start + windowSpan));

    // The list may have shrunk since the page was chosen (a rescan, an edit): a page past
    // its end, or any but the first when the whole list fits on one, goes back to the last
    // full page. A short last page that still shows channels (PAGE_UP's) stays.
    const int n = channelCount();
    // With six rows and 10 channels left, firstRow 12 becomes 4. With 5 channels left, firstRow 2
    // becomes 0. With 8 channels, firstRow 6 stays and shows two.
    if (firstRow > 0 && (firstRow >= n || n <= visibleRows)) {
        firstRow = n > visibleRows ? n - visibleRows : 0;
        setArrows();
    }
    QList<int> channels;
    QStringList names;
    if (KvQSTBInfoPanelDP* info = infoProvider()) {
        // Both lists are read with the same start and length, so entry i of each belongs to the
        // same row. Without a provider both stay empty.
        info->getCurrentAbsChList(channels, firstRow, visibleRows);
        info->getCurrentChNameList(names, firstRow, visibleRows);
    }
    QString cells, widths;
    KvQSTBDatabase::getInstance()->getMatrixGuide(channels, names, cells, cellStarts, widths, cellDurations,
                                                  unsigned(start), windowSpan + kNameColumnSecs);
    // A busy table leaves the lists as they were: they must not outlive the cells they
    // described, or a key would act on a programme no longer shown.
    if (cells.isEmpty()) {
        // Once emptied, startAt returns 0 for each cell, which stops reminders, recordings,
        // descriptions and the scheduler sync until the next good refresh.
        cellStarts.clear();
        cellDurations.clear();
    }
    dp->setDataByName(Mdp::MATRIX_CELLS, cells);
    dp->setDataByName(Mdp::MATRIX_CELL_WIDTHS, widths);
    // With fewer channels than rows the cursor could stand below the last one, so it moves to that
    // channel's name cell.
    if (matrixView && !channels.isEmpty() && matrixView->getSelectedRow() >= channels.size())
        matrixView->setSelectedRowColumn(int(channels.size()) - 1, 0);
}

void KvQSTBMatrixPanel::updateShowdata() {
    KvQDataProviderInterface* dp = getDataProvider();
    if (!dp || !matrixView) return;
    const int row = matrixView->getSelectedRow();
    const int column = matrixView->getSelectedColumn();
    const QString text = matrixView->getSelectedCellContent();
    QString value;
    // A programme cell shows its start and end times and its text; the end is the stored start
    // plus duration.
    if (column != 0) {
        const qint64 start = startAt(row, column);
        value = infodp::clockText(start) + QLatin1Char('-') + infodp::clockText(start + durationAt(row, column)) +
                QLatin1Char(' ') + text;
    } else {
        // The name cell shows the channel number and name. The number is the list position counted
        // from 1, so firstRow 6 and row 2 give 9, unless the settings ask for the logical number,
        // which replaces it.
        int number = firstRow + 1 + row;
        if (KvQSTBSettingsAccess::settings && KvQSTBSettingsAccess::settings->curDisplayLCN() == 1)
            number = KvQSTBDatabase::getInstance()->getLogicalChannelNo(userName(), number);
        value = QString::number(number) + QLatin1Char(' ') + text;
    }
    dp->setDataByName(Mdp::MATRIX_SEL_SHOW, value);
}

// Picks the page and cursor only when the grid was hidden, so a call while it is up keeps the
// user's place. It then selects and enables the grid and has the proxy hide the notify strip.
void KvQSTBMatrixPanel::panelShow() {
    KvQSTBProxy* p = theProxy();
    if (!visible && matrixView) {
        int index = 0;
        // The list panel is put in the tree first, because the list view's current index decides
        // where the grid opens.
        if (p && p->listPanel && p->listPanel->getAddCount() == 0) p->addItem(p->listPanel);
        if (KvQGUIListView* list = KvQSTBSettingsAccess::settings ? KvQSTBSettingsAccess::settings->channelListView()
                                                                  : nullptr)
            index = list->getDataIndex();
        const int n = channelCount(), r = visibleRows;
        int row = 0;
        // With six rows and 20 channels, index 3 gives firstRow 0 and row 3. Index 17 is too near
        // the end for a full page from there, so firstRow is 14 and row 3. Index 10 opens its own
        // page with the channel on row 0.
        if (index < r) {
            firstRow = 0;
            row = index;
        } else if (n < index + r) {
            firstRow = n - r;
            row = index - (n - r);
        } else {
            firstRow = index;
        }
        timeOffset = 0;
        setArrows();
        updateMatrix();
        // The cursor is set after updateMatrix, when the cells of the new page are in place, and
        // before updateShowdata, which reads the cell under it.
        matrixView->setSelectedRowColumn(row, 0);
        matrixView->placeWithCursor(0);
        updateShowdata();
    }
    if (matrixView) matrixView->setSelected(true);
    setEnabled(true);
    if (p) p->notifyHide();
}

// A user event is the notice that a rebuild has finished: cells, then description, then repaint,
// as the description depends on the new cells. Other events go to QObject, and the answer is true
// whatever it returns.
bool KvQSTBMatrixPanel::event(QEvent* e) {
    ensureInTree();
    if (e->type() == QEvent::User) {
        updateMatrix();
        updateShowdata();
        repaintRoot();
        e->accept();
        return true;
    }
    QObject::event(e);
    return true;
}

// The hour change renews the table in the background and the minute change redraws from the table
// at hand, so the window keeps up with the clock between rebuilds.
void KvQSTBMatrixPanel::handleDataEvent(const std::string& name) {
    ensureInTree();
    if (name == KvQDataTimeProvider::HOUR_CHANGE_TIME)
        rebuildGuideTable();
    else if (name == KvQDataTimeProvider::MINUTE_CHANGE_TIME)
        updateMatrix();
}

// The type test comes before the cast, since the static_cast holds only for reply events. Of
// those, just the guide-change notice starts a rebuild.
void KvQSTBMatrixPanel::handleStbException(QEvent* e) {
    if (!e || !KvQSTBSettingsAccess::settings || int(e->type()) != KvQSTBSettingsAccess::settings->replyEventType())
        return;
    const COrmelStbShowChannelData* r = static_cast<COrmelQtEvent*>(e)->getData();
    if (r && int(r->getCommand()) == kStbException && r->getImmediate() == kGuideChanged) rebuildGuideTable();
}

void KvQSTBMatrixPanel::syncSelectionToScheduler() {
    if (!matrixView) return;
    const int row = matrixView->getSelectedRow(), column = matrixView->getSelectedColumn();
    const int abs = rowAbsChannel();
    const unsigned int start = startAt(row, column);
    KvQSTBProxy* p = theProxy();
    if (start == 0 || !p || !p->namedPanel) return;
    KvQDataProviderInterface* panel = p->namedPanel->getDataProvider();
    if (!panel) return;
    // The middle of the programme is sent, so the time cannot fall on the border with a neighbour.
    // Start 7200 and duration 1800 on channel 12 give "8100;12".
    const qint64 middle = qint64(start) + durationAt(row, column) / 2;
    panel->setDataByName(std::string("auto_select"), QString::number(middle) + QLatin1Char(';') + QString::number(abs));
}

// Keys.

void KvQSTBMatrixPanel::tuneRow() {
    KvQSTBProxy* p = theProxy();
    // The number is read before the panels are hidden, while the cursor still stands where the
    // user pressed OK.
    const int n = rowChannelNo();
    if (p) {
        p->matrixHide();
        p->listHide();
    }
    KvQSTBTunerState* tuner = KvQSTBTunerState::tunerState;
    // A row past the list (emptied meanwhile) has no channel to tune.
    if (!tuner || n == tuner->userChannel || n > channelCount()) {
        // Nothing is left on the screen for the proxy's OK to open the list guide over.
        consumeCurrentKeyEvent();
        return;
    }
    // The order is: record the new number, let the info provider handle the running show, switch
    // the main screen, and last show the info panel and the front-panel number.
    const int abs = rowAbsChannel();
    tuner->setUserChannelNo(n);
    if (p)
        if (KvQDataProviderInterface* info = p->getDataProvider()) info->handleRemoteEvent(KvQSTBInfoPanelDP::EVT_SHOW_RUNNING);
    if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl())
        front->tunerChangeMainScreenChannel(KvQSTBSettingsAccess::settings->proxyObject(), abs);
    if (!p) return;
    if (p->infoPanel) p->infoPanel->panelShow();
    p->infoHideOnTimeout(0);
    p->chnoToFrontPanel();
}

void KvQSTBMatrixPanel::toggleTask(int kind, const QString& mark) {
    const int row = matrixView->getSelectedRow(), column = matrixView->getSelectedColumn();
    QString text = matrixView->getSelectedCellContent();
    const unsigned int start = startAt(row, column);
    const int duration = durationAt(row, column);
    // Gaps, empty cells and cells without a stored start have nothing to schedule.
    if (!hasProgramme(text) || start == 0) return;
    const int abs = rowAbsChannel();
    text = withoutMarks(text);
    KvQSTBScheduler* scheduler = KvQSTBScheduler::getTaskScheduler();
    scheduler->addOrRemoveSchedTask(kind, abs, start, duration, text);
    // The scheduler is asked again after the change, so the mark reflects what the task list now
    // holds: present after adding, gone after removing.
    if (scheduler->showInTaskList(abs, start, duration) != 0) text.prepend(mark);
    matrixView->setSelectedCellContent(text);
    updateShowdata();
}

void KvQSTBMatrixPanel::showDescription() {
    const int row = matrixView->getSelectedRow(), column = matrixView->getSelectedColumn();
    const unsigned int start = startAt(row, column);
    QString name, description;
    unsigned int from = 0, to = 0;
    KvQSTBDatabase* d = KvQSTBDatabase::getInstance();
    // Asks for one second after the start, a moment inside the programme rather than on the border
    // with the one before.
    d->getShowInfo(rowAbsChannel(), start + 1, name, description, from, to);
    if (KvQSTBMessagePanel* box = KvQApplication::getMessagePanel())
        box->showOKMessage(name + QLatin1Char('\n') + description, 1, d->getLangItemById(kOkLabelItem), 1, 0, 1,
                           KvQKey::INFO);
}

// Turns the page only if the remembered column was already the first programme or the name cell,
// so a cursor further right can first travel through the row.
void KvQSTBMatrixPanel::timePageBack() {
    if (matrixView->getLastSelectedColumn() > 1 || timeOffset <= 0) return;
    timeOffset -= windowSpan;
    updateMatrix();
    // Asks for the column at the view's cell limit, aiming at the right end of the earlier window,
    // next to where the cursor came from.
    matrixView->setSelectedRowColumn(matrixView->getSelectedRow(), kMaxCells);
    setArrows();
}

// Needs the cursor on the row's last cell and the column unchanged from the remembered one, so the
// key press that first reaches the last cell does not turn the page too.
void KvQSTBMatrixPanel::timePageForward() {
    if (!matrixView->isLastRowCellSelected() || matrixView->getSelectedColumn() != matrixView->getLastSelectedColumn() ||
        timeOffset >= lutSpan - windowSpan)
        return;
    timeOffset += windowSpan;
    updateMatrix();
    const int row = matrixView->getSelectedRow();
    const QList<QStringList>& cells = matrixView->getCells();
    // A row with nothing in column 1 gets the cursor on its name cell instead.
    const bool empty = row >= cells.size() || cells[row].value(1).isEmpty();
    matrixView->setSelectedRowColumn(row, empty ? 0 : 1);
    setArrows();
}

// Moves the cursor to the channel just above the old top row. From firstRow 4 the page becomes 0
// and the cursor row 4 - 1 - 0 = 3; from 12 it becomes 6 and row 5.
void KvQSTBMatrixPanel::channelPageUp() {
    if (matrixView->getLastSelectedRow() != 0 || firstRow <= 0) return;
    const int old = firstRow;
    firstRow = qMax(0, firstRow - visibleRows);
    updateMatrix();
    matrixView->setSelectedRowColumn(old - 1 - firstRow, matrixView->getSelectedColumn());
    setArrows();
}

void KvQSTBMatrixPanel::channelPageDown() {
    const int n = channelCount();
    if (matrixView->getLastSelectedRow() != visibleRows - 1 || firstRow + visibleRows >= n) return;
    const int old = firstRow;
    // The last page is pulled back to stay full: with 10 channels and firstRow 0 it becomes 4, not
    // 6. The cursor then goes to row 0 + 6 - 4 = 2, the channel below the old bottom row.
    firstRow = n < firstRow + 2 * visibleRows ? n - visibleRows : firstRow + visibleRows;
    updateMatrix();
    matrixView->setSelectedRowColumn(old + visibleRows - firstRow, matrixView->getSelectedColumn());
    setArrows();
}

// Steps a whole page without pulling it back, so the last one may be short. With 8 channels
// firstRow becomes 6 and two rows are filled; a cursor on row 4 moves to row 1, column 0.
void KvQSTBMatrixPanel::nextChannelPage() {
    const int n = channelCount();
    if (firstRow + visibleRows >= n) return;
    firstRow += visibleRows;
    updateMatrix();
    const int shown = qMin(visibleRows, n - firstRow);
    if (matrixView->getSelectedRow() >= shown) matrixView->setSelectedRowColumn(shown - 1, 0);
    setArrows();
}

void KvQSTBMatrixPanel::previousChannelPage() {
    if (firstRow <= 0) return;
    // Stops at the top of the list: from firstRow 4 a step of six gives 0.
    firstRow = qMax(0, firstRow - visibleRows);
    updateMatrix();
    setArrows();
}

void KvQSTBMatrixPanel::handleKeyPress(QKeyEvent* e) {
    if (!e || !matrixView) return;
    const bool repeated = e->isAutoRepeat();
    // Read once before any action, so OK, RECORD and INFO all judge the cell the key was pressed
    // on.
    const int column = matrixView->getSelectedColumn();
    switch (e->key()) {
    case KvQKey::CURSOR_LEFT:
        timePageBack();
        // Refreshed even if no page was turned, since the cursor itself may have moved within the
        // page.
        updateShowdata();
        break;
    case KvQKey::CURSOR_RIGHT:
        timePageForward();
        updateShowdata();
        break;
    case KvQKey::CURSOR_UP:
        if (!matrixView->isSelected()) break;
        channelPageUp();
        updateShowdata();
        break;
    case KvQKey::CURSOR_DOWN:
        if (!matrixView->isSelected()) break;
        channelPageDown();
        updateShowdata();
        break;
    // PAGE_UP leads to higher channel numbers, which lie further down the list, and PAGE_DOWN to
    // lower ones.
    case KvQKey::PAGE_UP:
        nextChannelPage();
        updateShowdata();
        break;
    case KvQKey::PAGE_DOWN:
        previousChannelPage();
        updateShowdata();
        break;
    case KvQKey::OK:
        // A held key repeats; without this test it would switch the reminder on and off again and
        // again. RECORD and INFO ignore repeats as well.
        if (repeated) break;
        if (column == 0) {
            tuneRow();
        } else {
            consumeCurrentKeyEvent();
            toggleTask(kReminderTask, kReminderMark);
        }
        break;
    case KvQKey::RECORD:
        if (repeated || column == 0) break;
        consumeCurrentKeyEvent();
        toggleTask(kRecordTask, kRecordMark);
        break;
    case KvQKey::INFO:
        // The start is tested as well as the text, so showDescription does not look up a programme
        // without a known time.
        if (repeated || column == 0 || !hasProgramme(matrixView->getSelectedCellContent()) ||
            startAt(matrixView->getSelectedRow(), column) == 0)
            break;
        consumeCurrentKeyEvent();
        showDescription();
        break;
    default: break;
    }
    repaintRoot();
}
