/*
 * Lets the viewer move services between an offered list on the left and a chosen list on the
 * right. OK marks rows, and a cursor key towards the other list moves the marked ones. A move
 * collects the marked rows, has the derived class write them, and then reads both lists again,
 * right before left, because the left one leaves out what the right one holds. Focus is not stored
 * separately: it is whichever name list is selected. Changes reach the database at once, while
 * closeEditor, called by the derived class, has the configuration stored.
 */
#include "KvQSTBChannelListsEdit.h"

#include <QKeyEvent>
#include <QSqlQuery>
#include <QVariant>
#include <QStringList>
#include <QWidget>

#include "KvQGUIHorizontalBar.h"
#include "KvQGUILabel.h"
#include "KvQGUIListView.h"
#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUIValueText.h"
#include "KvQKeys.h"
#include "KvQSTBControlChannelScanner.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBLiveServices.h"
#include "KvQSTBPanelFrame.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerState.h"
#include "KvSTBControlFactory.h"

const std::string KvQSTBChannelListsEdit::PANEL_NAME = "select_text";
const std::string KvQSTBChannelListsEdit::ALL_CH_LIST = "all_ch_list";
const std::string KvQSTBChannelListsEdit::ALL_CHECK_LIST = "all_check_list";
const std::string KvQSTBChannelListsEdit::ALL_LIST_LABEL = "all_list_label";
const std::string KvQSTBChannelListsEdit::CH_FREQ_LABEL = "ch_freq_label";
const std::string KvQSTBChannelListsEdit::CH_NETNAME_LABEL = "ch_netname_label";
const std::string KvQSTBChannelListsEdit::CH_PROVNAME_LABEL = "ch_provname_label";
const std::string KvQSTBChannelListsEdit::HELP_LABEL = "help_label";
const QString KvQSTBChannelListsEdit::CHECK_MARK = QString(QChar(0x2713));

namespace {
constexpr int kUnit = 106, kAllHeading = 127, kProvider = 129, kNetwork = 130;
constexpr int kHelpNoMarks = 136, kHelpLeftMarks = 137, kHelpRightMarks = 138;
// Four empty cells, shown by the lists until contextInit has read the real rows.
const char* const kEmptyRows = ";;;";

KvQSTBDatabase& db() { return *KvQSTBDatabase::getInstance(); }
QString lang(int item) { return db().getLangItemById(item); }
KvQSTBSystem& system() { return KvQSTBSystem::current(); }
}  // namespace

KvQSTBChannelListsEdit::KvQSTBChannelListsEdit(const Names& n)
    : KvQSTBFramePanel(0.05f, 0.1f, 0.9f, 0.85f),
      names(n),
      frequencyPlan(new KvQSTBControlChannelScanner(KvQSTBControlChannelScanner::SCAN_UHF |
                                                    KvQSTBControlChannelScanner::SCAN_VHF)) {
    name = names.panelName;
    panelName = names.builtName;
    basePanelName = names.prefix + QStringLiteral("-basePanel:SimplePanel");
    setDataByName(PANEL_NAME, "ChannelEditPanel");
    for (const std::string* key : std::initializer_list<const std::string*>{&ALL_CH_LIST, &ALL_CHECK_LIST, &names.rightList, &names.rightCheckList})
        setDataByName(*key, kEmptyRows);
    setDataByName(names.rightListLabel, lang(names.rightHeading));
    setDataByName(ALL_LIST_LABEL, lang(kAllHeading));
    setDataByName(CH_FREQ_LABEL, lang(kUnit));
    setDataByName(CH_NETNAME_LABEL, lang(kNetwork) + QStringLiteral(": "));
    setDataByName(CH_PROVNAME_LABEL, lang(kProvider) + QStringLiteral(": "));
    setDataByName(HELP_LABEL, lang(kHelpNoMarks));
    // handleKeyRelease depends on this: it brings the service details up to date when a held
    // cursor key is let go.
    setHandlesKeyReleases(true);
}

// Does not call closeEditor; a derived class does so from its own destructor and decides there
// whether to tune.
KvQSTBChannelListsEdit::~KvQSTBChannelListsEdit() = default;

// Each side is a pair of lists, a narrow one for the check marks and one for the names. The check
// list is tied to the name list as its slave, and publishRows gives both the same number of rows,
// so mark n belongs to name n.
void KvQSTBChannelListsEdit::buildWidgets() {
    auto label = [this](const std::string& key, float x, float y, float w, float h) {
        auto* l = new KvQGUILabel(key, new KvQGUIRelativeSize(x, y, w, h), 1, 30);
        addDataListener(key, l);
        basePanel->addItem(l);
        return l;
    };
    auto list = [this](const std::string& key, float x, float y, float w, float h, const QString& role) {
        auto* l = new KvQGUIListView(key, new KvQGUIRelativeSize(x, y, w, h), 12, 20, false);
        addDataListener(key, l);
        l->name = names.prefix + QLatin1Char('-') + role;
        return l;
    };
    const QColor checkColour(255, 138, 0, 255);
    freqLabel = label(CH_FREQ_LABEL, 0.7f, 0.03f, 0.3f, 0.07f);
    freqLabel->setFlags(290);
    netNameLabel = label(CH_NETNAME_LABEL, 0, 0, 0.7f, 0.05f);
    provNameLabel = label(CH_PROVNAME_LABEL, 0, 0.05f, 0.7f, 0.05f);
    allListLabel = label(ALL_LIST_LABEL, 0, 0.13f, 0.47f, 0.059f);
    allCheckList = list(ALL_CHECK_LIST, 0, 0.195f, 0.07f, 0.715f, QStringLiteral("allCheckList"));
    allCheckList->setTextColor(checkColour);
    basePanel->addItem(allCheckList);
    allChList = list(ALL_CH_LIST, 0.04f, 0.195f, 0.42f, 0.715f, QStringLiteral("allChList"));
    // Either list may be empty (everything on the other side) and still have the focus.
    allChList->cursorWhenEmpty = true;
    allChList->setSlaveList(allCheckList);
    // The left side starts with the focus. Just one of the two name lists may be selected at a
    // time, as leftFocused looks at the left one alone and takes the right one for granted
    // otherwise.
    allChList->setSelected(true);
    basePanel->addItem(allChList);
    rightListLabel = label(names.rightListLabel, 0.5f, 0.13f, 0.49f, 0.059f);
    rightCheckList = list(names.rightCheckList, 0.5f, 0.195f, 0.07f, 0.715f, QStringLiteral("rightCheckList"));
    rightCheckList->setTextColor(checkColour);
    basePanel->addItem(rightCheckList);
    rightChList = list(names.rightList, 0.54f, 0.195f, 0.46f, 0.715f, QStringLiteral("rightChList"));
    rightChList->cursorWhenEmpty = true;
    rightChList->setSlaveList(rightCheckList);
    rightChList->setSelected(false);
    basePanel->addItem(rightChList);
    helpLabel = label(HELP_LABEL, 0, 0.94f, 0.99f, 0.05f);
    divBar = new KvQGUIHorizontalBar(new KvQGUIRelativeSize(0, 0.111f, 0.4f, 0.018f), 0);
    divBar->name = names.prefix + QStringLiteral("-divBar");
    basePanel->addItem(divBar);
    helpDivBar = new KvQGUIHorizontalBar(new KvQGUIRelativeSize(0, 0.925f, 0.4f, 0.01f), 0);
    helpDivBar->name = names.prefix + QStringLiteral("-helpDivBar");
    basePanel->addItem(helpDivBar);
}

void KvQSTBChannelListsEdit::contextInit() {
    KvQSTBFramePanel::contextInit();
    // Numbers are put in order before the right list is read, and the right list is read before
    // the left, which leaves out the services found there.
    db().fixNumberingOfUserChannels();
    fillRightList();
    fillAllChannelsList();
    if (!allChannels.isEmpty())
        fillSelectedChannelInfo(allChannels.front().channel);
    else if (!rightChannels.isEmpty())
        fillSelectedChannelInfo(rightChannels.front().channel);
    // Kept as it was at opening, because closeEditor tunes only when a list that began empty has
    // gained a service.
    rightListWasEmpty = rightChannels.isEmpty();
    // No row has index -1, so the first cursor key release finds a difference and shows the
    // details of the current row.
    lastAllIndex = lastRightIndex = -1;
    marksInAll = marksInRight = false;
}

void KvQSTBChannelListsEdit::publishRows(const std::string& namesKey, const std::string& checksKey,
                                         const QVector<KvQSTBChannelRow>& rows) {
    QStringList cells, texts;
    for (const KvQSTBChannelRow& r : rows) {
        // An unmarked row still gives an empty cell. Three rows with the second marked become two
        // semicolons with the check mark between them, which keeps the marks level with the names.
        cells << (r.marked ? CHECK_MARK : QString());
        texts << r.servName;
    }
    // A name with ";", "|" or a control character must stay one row of its list.
    setDataByName(checksKey, cells.join(QLatin1Char(';')));
    setDataByName(namesKey, KvQGUIValueText::listValue(texts));
}

void KvQSTBChannelListsEdit::fillRows(QVector<KvQSTBChannelRow>& rows, const std::string& namesKey,
                                      const std::string& checksKey, bool& marks) {
    publishRows(namesKey, checksKey, rows);
    // The callers pass rows just read from the database, so marks set before the refill are gone,
    // and the flag and the help text must follow.
    marks = false;
    setDataByName(HELP_LABEL, lang(kHelpNoMarks));
}

// Appends to the rows instead of replacing them, so two queries can build one list in order. The
// result depends on rightChannels, which must be up to date.
void KvQSTBChannelListsEdit::runOffered(int statement, int caLimit, QVector<KvQSTBChannelRow>& rows) {
    QSqlQuery* q = db().getPrepedQuery(KvQSTBDatabase::DB_INFO, KvQSTBDatabase::SQLStatment(statement));
    q->bindValue(QStringLiteral(":whereFreeCa"), 1);
    // No preferred network is the empty name, not NULL: every network is then "other".
    const QString network = system().curPrefProviderName;
    q->bindValue(QStringLiteral(":whereNetName"), network.isNull() ? QStringLiteral("") : network);
    q->bindValue(QStringLiteral(":whereCaPid"), caLimit);
    if (db().executeQuery(*q, names.offeredTag)) {
        while (q->next()) {
            KvQSTBChannelRow row;
            row.channel = q->value(0).toInt();
            row.servName = q->value(1).toString();
            // Passes over services already chosen, those that an earlier query has added, and
            // those that the derived class refuses.
            if (rightChannels.contains(row) || rows.contains(row) || skipOffered(row.channel)) continue;
            rows.append(row);
        }
    }
    db().endQuery(*q, KvQSTBDatabase::DB_INFO);
}

// Runs a query that the derived class has prepared and bound, expecting the channel in column 0
// and the name in column 1. The rows are cleared first, so a failed query leaves an empty list,
// which is published like any other.
void KvQSTBChannelListsEdit::fillRightFrom(QSqlQuery& q, const char* tag) {
    rightChannels.clear();
    if (db().executeQuery(q, tag)) {
        while (q.next()) {
            KvQSTBChannelRow row;
            row.channel = q.value(0).toInt();
            row.servName = q.value(1).toString();
            rightChannels.append(row);
        }
    }
    db().endQuery(q, KvQSTBDatabase::DB_CONF);
    fillRows(rightChannels, names.rightList, names.rightCheckList, marksInRight);
}

void KvQSTBChannelListsEdit::fillAllChannelsList() {
    allChannels.clear();
    // Free services only when the scan took only those.
    const int caLimit = system().curChScanType == 1 ? 0 : 65535;
    // Services of the preferred network are added first and therefore stand at the top; the second
    // query adds the others below them.
    runOffered(KvQSTBDatabase::SQLStatment::NetworkTvServices, caLimit, allChannels);
    runOffered(KvQSTBDatabase::SQLStatment::OtherNetworksTvServices, caLimit, allChannels);
    fillRows(allChannels, ALL_CH_LIST, ALL_CHECK_LIST, marksInAll);
}

// Builds the channel name, a space, the megahertz figure and the unit. A whole number of megahertz
// gets no decimal point: 474000000 gives 474, and 177500000 gives 177.5.
QString KvQSTBChannelListsEdit::frequencyLine(qint64 hz) {
    QString mhz = QString::number(hz / 1000000);
    const qint64 fraction = hz % 1000000;
    if (fraction > 0) {
        // Padding to six digits keeps the leading zeros of the fraction: for 177062500 the
        // remainder 62500 becomes 062500, then 0625, giving 177.0625 and not 177.625. The fraction
        // is above zero, so cutting the trailing zeros always stops at a digit.
        QString digits = QString::number(fraction).rightJustified(6, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
        mhz += QLatin1Char('.') + digits;
    }
    const QString channelName = frequencyPlan->getMuxByFreq(long(hz));
    return channelName + QLatin1Char(' ') + mhz + lang(kUnit);
}

void KvQSTBChannelListsEdit::fillSelectedChannelInfo(int absChannel) {
    QSqlQuery* q = db().getPrepedQuery(KvQSTBDatabase::DB_INFO, KvQSTBDatabase::SQLStatment::TvServiceSummary);
    q->bindValue(QStringLiteral(":whereAbsChannel"), absChannel);
    // When the query fails or finds no service, the three labels keep their former text.
    if (db().executeQuery(*q, names.infoTag) && q->next()) {
        const qint64 hz = q->value(4).toLongLong();
        const QString network = q->value(3).toString(), provider = q->value(2).toString();
        setDataByName(CH_FREQ_LABEL, frequencyLine(hz));
        setDataByName(CH_NETNAME_LABEL, lang(kNetwork) + QStringLiteral(": ") + KvQGUIValueText::cell(network));
        setDataByName(CH_PROVNAME_LABEL, lang(kProvider) + QStringLiteral(": ") + KvQGUIValueText::cell(provider));
    }
    db().endQuery(*q, KvQSTBDatabase::DB_INFO);
}

// Gives false while the lists have not been built yet.
bool KvQSTBChannelListsEdit::leftFocused() const { return allChList && allChList->isSelected(); }

void KvQSTBChannelListsEdit::focusLeft(bool left) {
    allChList->setSelected(left);
    rightChList->setSelected(!left);
    // The check lists are never selected themselves, so they are told separately to redraw beside
    // the list whose focus changed.
    allCheckList->setUpdate();
    rightCheckList->setUpdate();
}

void KvQSTBChannelListsEdit::showRowInfo(bool left) {
    const QVector<KvQSTBChannelRow>& rows = left ? allChannels : rightChannels;
    KvQGUIListView* list = left ? allChList : rightChList;
    // A reference to the member, so the assignment below records the row whose details were last
    // shown; handleKeyRelease compares the cursor with it.
    int& last = left ? lastAllIndex : lastRightIndex;
    last = list->getDataIndex();
    if (last >= 0 && last < rows.size()) fillSelectedChannelInfo(rows[last].channel);
}

// Toggles the mark of the current row and moves the cursor on, so that pressing OK again marks the
// next one.
void KvQSTBChannelListsEdit::selectionInList(bool left) {
    QVector<KvQSTBChannelRow>& rows = left ? allChannels : rightChannels;
    KvQGUIListView* list = left ? allChList : rightChList;
    const int row = list->getDataIndex();
    if (row < 0 || row >= rows.size()) return;
    rows[row].marked = !rows[row].marked;
    list->setUpdate();
    const std::string& checks = left ? ALL_CHECK_LIST : names.rightCheckList;
    QStringList cells;
    // Worked out over all rows, since unmarking one may leave others marked. The resulting flag
    // decides whether a cursor key moves services or only the focus.
    bool any = false;
    for (const KvQSTBChannelRow& r : rows) {
        cells << (r.marked ? CHECK_MARK : QString());
        any = any || r.marked;
    }
    setDataByName(checks, cells.join(QLatin1Char(';')));
    (left ? marksInAll : marksInRight) = any;
    setDataByName(HELP_LABEL, lang(!any ? kHelpNoMarks : leftFocused() ? kHelpLeftMarks : kHelpRightMarks));
    // Stops at the end: with 5 rows, row 4 stays at the smaller of 5 and 4.
    list->setDataIndex(qMin(row + 1, rows.size() - 1));
}

// The marked rows are copied out first because the refills below rebuild both lists and lose the
// marks.
void KvQSTBChannelListsEdit::addMarked() {
    QVector<KvQSTBChannelRow> marked;
    for (const KvQSTBChannelRow& r : allChannels)
        if (r.marked) marked << r;
    // The place of insertion is the cursor of the right list; an empty list or a cursor without a
    // row counts as 0.
    const int pos = rightChannels.isEmpty() ? 0 : qMax(0, rightChList->getDataIndex());
    storeMarked(marked, pos);
    fillRightList();
    fillAllChannelsList();
    listWasChanged();
}

void KvQSTBChannelListsEdit::removeMarkedRows() {
    QVector<KvQSTBChannelRow> marked;
    for (const KvQSTBChannelRow& r : rightChannels)
        if (r.marked) marked << r;
    removeMarked(marked);
    fillRightList();
    fillAllChannelsList();
    listWasChanged();
}

// Notes the change for closeEditor, which does the storing, and tells the information provider at
// once if there is one.
void KvQSTBChannelListsEdit::listWasChanged() {
    listChanged = true;
    if (KvQSTBSettingsAccess::settings)
        if (KvQSTBInfoProvider* info = KvQSTBSettingsAccess::settings->infoProvider())
            info->handleRemoteEvent(KvQSTBRemoteEvent::kChListChanged);
}

// Tuning and storing are independent: the first depends on how the list began, the second on any
// change made since.
void KvQSTBChannelListsEdit::closeEditor(bool tuneFirst) {
    KvQSTBProxy* proxy = KvQSTBPanelFrame::proxy();
    KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl();
    if (tuneFirst && rightListWasEmpty && !rightChannels.isEmpty() && KvQSTBTunerState::tunerState) {
        // Has to come before the tuning request, which reads absChannel from the same tuner state.
        KvQSTBTunerState::tunerState->setUserChannelNo(1);
        if (front) front->tunerChangeMainScreenChannel(proxy, KvQSTBTunerState::tunerState->absChannel);
    }
    if (listChanged) {
        db().tryClosingOpenConnections();
        if (front) front->tunerStoreConfigurationDatabase(proxy);
        // Clearing the flag keeps a second call from storing the same changes again.
        listChanged = false;
    }
}

void KvQSTBChannelListsEdit::handleKeyPress(QKeyEvent* e) {
    const int key = e->key();
    const bool left = leftFocused();
    // Handled before the auto-repeat test, so a held OK key goes on marking row after row.
    if (key == KvQKey::OK) {
        if (left && !allChannels.isEmpty()) {
            selectionInList(true);
            showRowInfo(true);
        } else if (!left && !rightChannels.isEmpty()) {
            selectionInList(false);
            showRowInfo(false);
        }
        return;
    }
    if (e->isAutoRepeat()) return;
    KvQSTBProxy* proxy = KvQSTBPanelFrame::proxy();
    switch (key) {
    case KvQKey::CURSOR_RIGHT:
        if (!left) return;
        if (marksInAll) {
            if (proxy) proxy->globalNotifyMessage(lang(KvQSTBLangItem::kPleaseWait));
            // Taken before the lists are read again and put back afterwards, so the refill does
            // not decide where the cursor ends. In the user channel editor the added services take
            // this very place: with the cursor on row 2, two additions become rows 2 and 3, and
            // the cursor is on the first of them.
            lastRightIndex = rightChList->getDataIndex();
            addMarked();
            focusLeft(false);
            rightChList->setDataIndex(lastRightIndex);
            if (!rightChannels.isEmpty()) showRowInfo(false);
            if (proxy) proxy->notifyHide();
            if (QWidget* w = getQtRoot()) w->update();
        } else {
            focusLeft(false);
            if (!rightChannels.isEmpty()) showRowInfo(false);
            lastRightIndex = rightChList->getDataIndex();
        }
        return;
    case KvQKey::CURSOR_LEFT:
        if (!left) {
            if (marksInRight) {
                if (proxy) proxy->globalNotifyMessage(lang(KvQSTBLangItem::kPleaseWait));
                // The same on the other side: the left cursor returns to its former index although
                // the removed services may have joined that list.
                lastAllIndex = allChList->getDataIndex();
                removeMarkedRows();
                focusLeft(true);
                allChList->setDataIndex(lastAllIndex);
                if (!allChannels.isEmpty()) showRowInfo(true);
                if (proxy) proxy->notifyHide();
                if (QWidget* w = getQtRoot()) w->update();
            } else {
                focusLeft(true);
                if (!allChannels.isEmpty()) showRowInfo(true);
                lastAllIndex = allChList->getDataIndex();
            }
            return;
        }
        // From the left list this key leads to the menu, but not while rows are marked there; the
        // viewer has to add or unmark them first.
        if (!marksInAll) KvQSTBPanelFrame::leftToMenu(*this);
        return;
    case KvQKey::CURSOR_UP:
    case KvQKey::CURSOR_DOWN:
        // Repeated presses never get here, so during a long scroll the details are not queried for
        // each row; the release catches up.
        if (!(left ? allChannels : rightChannels).isEmpty()) showRowInfo(left);
        return;
    default:
        return;
    }
}

// Shows the details of the row where the cursor came to rest. If they were last shown for row 3
// and the key is let go on row 9, the indexes differ and row 9 is looked up; if they are equal,
// the query is saved.
void KvQSTBChannelListsEdit::handleKeyRelease(QKeyEvent* e) {
    if (e->isAutoRepeat()) return;
    if (e->key() != KvQKey::CURSOR_UP && e->key() != KvQKey::CURSOR_DOWN) return;
    const bool left = leftFocused();
    KvQGUIListView* list = left ? allChList : rightChList;
    const int last = left ? lastAllIndex : lastRightIndex;
    if (list->getDataIndex() != last && !(left ? allChannels : rightChannels).isEmpty()) showRowInfo(left);
}
