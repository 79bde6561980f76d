/*
 * Lays out the guide once and then turns remote-control keys into two kinds of work: moving the
 * focus between its parts, and sending events to the data provider. The provider publishes new
 * values, which reach the lists and labels as listeners. Which list is selected, infoMode and the
 * provider's day offset together decide what a key does. contextInit() has to come first, since
 * key presses and releases are ignored until it has finished. A move in the channel list also
 * comes back here as a data event, from which the channel number in the header is made.
 */
#include "KvQSTBListPanel.h"

#include <QKeyEvent>
#include <QWidget>

#include "KvQDataTimeProvider.h"
#include "KvQGUIHorizontalBar.h"
#include "KvQGUILabel.h"
#include "KvQGUIListView.h"
#include "KvQGUIPanel.h"
#include "KvQGUIRelativeSize.h"
#include "KvQGUISVGImage.h"
#include "KvQKeys.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBInfoPanel.h"
#include "KvQSTBInfoPanelDP.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBSmallPanels.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerState.h"
#include "KvSTBControlFactory.h"
#include "ormelQtEvent.h"
#include "ormelStbShowChannelData.h"

namespace {

using Dp = KvQSTBInfoPanelDP;
constexpr int kStbException = 14;
constexpr int kChannelsChanged = 3002;
constexpr int kGuideChanged = 3003;
const QString kIcons = QStringLiteral("/opt/zad/bin/");

KvQGUIRelativeSize* at(float x, float y, float w, float h) { return new KvQGUIRelativeSize(x, y, w, h); }

void named(KvQShapeComponent* c, const char* n) {
    QString s = QString::fromLatin1(n);
    c->setName(s);
}

KvQSTBProxy* theProxy() { return KvQSTBSettingsAccess::settings ? KvQSTBSettingsAccess::settings->proxy() : nullptr; }

}  // namespace

// The lists handed out by programList(), taskList() and channelListView() exist from here on,
// before contextInit() puts them on the screen. They share top and height, also with the later
// timeList, so that a show, its time and its mark lie on one level.
KvQSTBListPanel::KvQSTBListPanel() {
    handlesStbExceptions = true;
    handlesKeyReleases = true;
    visible = false;
    channelList = new KvQGUIListView(Dp::CHANNEL_LIST, at(0.0f, 0.221f, 0.25f, 0.775f), 8, 20, false);
    showList = new KvQGUIListView(Dp::SHOW_LIST, at(0.422f, 0.221f, 0.583f, 0.775f), 8, 20, false);
    taskList_ = new KvQGUIListView(Dp::TASK_LIST, at(0.265f, 0.221f, 0.032f, 0.775f), 8, 20, false);
}

KvQSTBListPanel::~KvQSTBListPanel() {
    // The clock outlives the guide: its label must not be called once gone.
    if (timeProvider) {
        if (clockLabel) timeProvider->removeDataListener(KvQDataTimeProvider::CURRENT_TIME, clockLabel);
        timeProvider->close();
        timeProvider = nullptr;
    }
    KvQSTBSystem& system = KvQSTBSystem::current();
    // Cleared only while it still points to this guide's list, so that a list set by someone else
    // is left alone.
    if (system.channelListView == channelList) system.channelListView = nullptr;
    // Lists never added to the tree are still ours.
    if (!initialised) {
        delete channelList;
        delete showList;
        delete taskList_;
    }
}

KvQSTBInfoPanelDP* KvQSTBListPanel::provider() { return dynamic_cast<KvQSTBInfoPanelDP*>(getDataProvider()); }

void KvQSTBListPanel::send(int event) {
    if (KvQDataProviderInterface* dp = getDataProvider()) dp->handleRemoteEvent(event);
}

int KvQSTBListPanel::guideDay() {
    KvQSTBInfoPanelDP* dp = provider();
    return dp ? dp->getGuideDayOffset() : 0;
}

// Marks the components and then asks the root widget for one repaint. Null entries are skipped, so
// callers may pass a panel that does not exist.
void KvQSTBListPanel::repaint(std::initializer_list<KvQShapeComponent*> components) {
    for (KvQShapeComponent* c : components)
        if (c) c->setUpdate();
    if (QWidget* root = getQtRoot()) root->update();
}

void KvQSTBListPanel::show(KvQGUISVGImage* icon, bool on) {
    if (!icon) return;
    icon->setVisible(on);
    icon->setUpdate();
}

void KvQSTBListPanel::handleDisplayChange(QRect*) { KvQSTBLayOutInParent(*this); }

void KvQSTBListPanel::setVisible(bool v) { KvQSTBSetPanelVisible(*this, v); }

void KvQSTBListPanel::clear(QPainter& p) {
    if (basePanel) basePanel->clear(p);
}

// Every call lays the panel out again, but the components are built and registered just once.
void KvQSTBListPanel::contextInit() {
    handleDisplayChange(nullptr);
    if (initialised) return;
    named(this, "PanelGUIDE");
    backgroundColor = parentBackground();
    KvQDataProviderInterface* dp = getDataProvider();
    auto listen = [dp](const std::string& dataName, KvQDataListenerInterface* l) {
        if (dp) dp->addDataListener(dataName, l);
    };

    baseGeometry = at(0.05f, 0.4f, 0.9f, 0.55f);
    basePanel = new KvQGUIPanel(baseGeometry);
    addItem(basePanel);
    named(basePanel, "guide-basePanel:KvQGUIPanel");

    auto picture = [this](KvQGUISVGImage*& icon, KvQGUIRelativeSize* size, const char* file, bool shown,
                          const char* n) {
        icon = new KvQGUISVGImage(size, kIcons + QLatin1String(file), KvQGUISVGImage::FillHeight);
        basePanel->addItem(icon);
        named(icon, n);
        icon->setVisible(shown);
    };
    auto label = [&](KvQGUILabel*& l, const std::string& dataName, KvQGUIRelativeSize* size, const char* n) {
        l = new KvQGUILabel(dataName, size, 1, 30);
        basePanel->addItem(l);
        listen(dataName, l);
        named(l, n);
    };
    picture(clockIcon, at(0.01f, 0.03f, 0.05f, 0.12f), "bw_clock.svg", true, "guide-image:KvQGUISVGImage");
    // This arrow and the next one lie in the same place, so at most one of them may be visible at
    // a time.
    picture(toChannelListIcon, at(0.23f, 0.13f, 0.04f, 0.08f), "arrow_left.svg", false,
            "guide-toChListIcon:KvQGUISVGImage");
    picture(toProgramListIcon, at(0.23f, 0.13f, 0.04f, 0.08f), "arrow_right.svg", true,
            "guide-toPrgListIcon:KvQGUISVGImage");

    // The clock has a provider of its own, so its label is registered there by hand and not
    // through listen(); the destructor undoes both steps.
    timeProvider = KvQDataTimeProvider::getInstance();
    clockLabel = new KvQGUILabel(KvQDataTimeProvider::CURRENT_TIME, at(0.07f, 0.04f, 0.158f, 0.11f), 1, 30);
    basePanel->addItem(clockLabel);
    clockLabel->setDataProvider(timeProvider);
    timeProvider->addDataListener(KvQDataTimeProvider::CURRENT_TIME, clockLabel);
    named(clockLabel, "guide-time:KvQGUILabel");
    clockLabel->setFlags(Qt::AlignHCenter | Qt::AlignVCenter);

    basePanel->addItem(channelList);
    listen(Dp::CHANNEL_LIST, channelList);
    named(channelList, "guide-channelList:KvQGUIListView");
    channelList->wrapAround = true;
    channelList->elideText = true;
    channelList->setSelected(true);
    // The tuner state keeps this list on the current channel's row.
    KvQSTBSystem::current().channelListView = channelList;
    // Takes over channels that were published before the list began to listen; the other
    // components do this at the end of the method.
    channelList->handleDataEvent(Dp::CHANNEL_LIST);

    channelNameLabel = new KvQGUILabel(KvQGUIListView::CURRENT_ACTIVE, at(0.4f, 0.01f, 0.6f, 0.1f), 1, 30);
    basePanel->addItem(channelNameLabel);
    channelNameLabel->setDataProvider(channelList);
    channelList->addDataListener(KvQGUIListView::CURRENT_ACTIVE, channelNameLabel);
    named(channelNameLabel, "guide-chName:KvQGUILabel");
    channelList->addDataListener(KvQGUIListView::CURRENT_ACTIVE_IDX, this);

    label(channelNumberLabel, Dp::ACTIVE_CHNO_IN_LIST, at(0.3f, 0.01f, 0.1f, 0.1f), "guide-chNumber:KvQGUILabel");
    const int dayFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::AlignVCenter;
    label(prevDayLabel, Dp::GUIDE_PREV_DAY, at(0.265f, 0.13f, 0.22f, 0.08f), "guide-prevDay:KvQGUILabel");
    prevDayLabel->setTextColor(QColor(100, 100, 100, 255));
    prevDayLabel->setFlags(dayFlags);
    picture(prevDayIcon, at(0.49f, 0.13f, 0.04f, 0.08f), "arrow_left.svg", false, "guide-prevIcon:KvQGUISVGImage");
    label(currentDayLabel, Dp::GUIDE_CURRENT_DAY, at(0.525f, 0.13f, 0.22f, 0.08f), "guide-currDay:KvQGUILabel");
    currentDayLabel->setTextColor(QColor(255, 138, 0, 255));
    currentDayLabel->setFlags(dayFlags);
    picture(nextDayIcon, at(0.75f, 0.13f, 0.04f, 0.08f), "arrow_right.svg", false, "guide-nextIcon:KvQGUISVGImage");
    label(nextDayLabel, Dp::GUIDE_NEXT_DAY, at(0.79f, 0.13f, 0.22f, 0.08f), "guide-nextDay:KvQGUILabel");
    nextDayLabel->setTextColor(QColor(100, 100, 100, 255));
    nextDayLabel->setFlags(dayFlags);

    basePanel->addItem(taskList_);
    listen(Dp::TASK_LIST, taskList_);
    named(taskList_, "guide-taskList:KvQGUIListView");
    taskList_->setFlags(Qt::AlignRight);
    taskList_->setEnabled(false);
    timeList = new KvQGUIListView(Dp::TIME_LIST, at(0.297f, 0.221f, 0.12f, 0.775f), 8, 20, false);
    basePanel->addItem(timeList);
    listen(Dp::TIME_LIST, timeList);
    named(timeList, "guide-timeList:KvQGUIListView");
    timeList->setFlags(Qt::AlignRight);
    timeList->setEnabled(false);
    timeList->setSlaveList(taskList_);
    basePanel->addItem(showList);
    listen(Dp::SHOW_LIST, showList);
    named(showList, "guide-programList:KvQGUIListView");
    showList->elideText = true;
    // A chain: the shows lead the times, and the times lead the task marks, so both columns follow
    // the show list.
    showList->setSlaveList(timeList);

    divider = new KvQGUIHorizontalBar(at(0.3f, 0.112f, 0.4f, 0.018f), 0);
    basePanel->addItem(divider);
    named(divider, "guide-divBar:KvQGUIHorizontalBar");

    // What the provider published before the guide existed.
    const std::pair<KvQDataListenerInterface*, const std::string*> published[] = {
        {taskList_, &Dp::TASK_LIST},
        {timeList, &Dp::TIME_LIST},
        {showList, &Dp::SHOW_LIST},
        {channelNumberLabel, &Dp::ACTIVE_CHNO_IN_LIST},
        {prevDayLabel, &Dp::GUIDE_PREV_DAY},
        {currentDayLabel, &Dp::GUIDE_CURRENT_DAY},
        {nextDayLabel, &Dp::GUIDE_NEXT_DAY}};
    if (dp)
        for (const auto& [listener, dataName] : published) listener->handleDataEvent(*dataName);
    // Set last, once the lists belong to the tree: from here on the destructor no longer deletes
    // them, and key events are taken.
    initialised = true;
}

void KvQSTBListPanel::deselectExtInfo() {
    KvQSTBProxy* p = theProxy();
    if (p && p->extInfoPanel) p->extInfoPanel->setSelected(false);
}

// Opens the guide in a known state: focus on the channels, first show row, no extended
// description. Today's list is asked for only while the panel is still hidden, so this has to run
// before it is made visible; on an open guide the chosen day stays.
void KvQSTBListPanel::panelShow() {
    if (!visible) send(Dp::EVT_TODAYS_GUIE);
    showList->setDataIndex(0);
    if (!channelList->isSelected()) {
        channelList->setSelected(true);
        showList->setSelected(false);
        show(toProgramListIcon, true);
        show(toChannelListIcon, false);
        show(nextDayIcon, false);
        show(prevDayIcon, false);
    }
    deselectExtInfo();
    infoMode = 0;
    savedChannelListSelected = savedShowListSelected = false;
}

void KvQSTBListPanel::tuneHighlighted() {
    // Rows count from 0 and user channels from 1, so row 4 is channel 5.
    const int n = channelList->getDataIndex() + 1;
    KvQSTBProxy* p = theProxy();
    // Hiding comes before the check below, so OK on the channel already being watched just closes
    // the guide.
    if (p) p->listHide();
    KvQSTBTunerState* tuner = KvQSTBTunerState::tunerState;
    if (!tuner || n == tuner->userChannel) return;
    const int abs = KvQSTBDatabase::getInstance()->getAbsChannelNo(KvQSTBSystem::current().userName, n);
    // The provider reads the channel from the tuner state, so that has to change before it is
    // asked for the running show.
    tuner->setUserChannelNo(n);
    send(Dp::EVT_SHOW_RUNNING);
    if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl())
        front->tunerChangeMainScreenChannel(KvQSTBSettingsAccess::settings->proxyObject(), abs);
    if (!p) return;
    if (p->infoPanel) p->infoPanel->panelShow();
    p->infoHideOnTimeout(0);
    p->chnoToFrontPanel();
}

void KvQSTBListPanel::focusChannelList() {
    channelList->setSelected(true);
    showList->setSelected(false);
    // update() on a Qt widget merely schedules the painting, so the arrows set after this call
    // still make it into the same repaint.
    repaint({channelList, showList, timeList});
    show(toProgramListIcon, true);
    show(toChannelListIcon, false);
    show(nextDayIcon, false);
    show(prevDayIcon, false);
}

// Reached from today's list alone, so there is a next day to point to and no previous one; LEFT
// leads back to the channels.
void KvQSTBListPanel::focusShowList() {
    channelList->setSelected(false);
    showList->setSelected(true);
    repaint({channelList, timeList, showList});
    show(toProgramListIcon, false);
    show(toChannelListIcon, true);
    show(nextDayIcon, true);
    show(prevDayIcon, false);
}

void KvQSTBListPanel::previousDay() {
    // Asked before the event goes out: 1 means the step leads to today, where LEFT goes to the
    // channels, so that arrow replaces the one for the previous day. On a step from 4 to 3 both
    // day arrows are shown.
    if (guideDay() == 1) {
        show(toProgramListIcon, false);
        show(prevDayIcon, false);
        show(toChannelListIcon, true);
    } else {
        show(nextDayIcon, true);
        show(prevDayIcon, true);
    }
    send(Dp::EVT_PREV_GUIE);
    repaint({showList, timeList});
}

void KvQSTBListPanel::nextDay() {
    show(toProgramListIcon, false);
    show(toChannelListIcon, false);
    send(Dp::EVT_NEXT_GUIE);
    repaint({showList, timeList});
    // Asked after the event, so this is the new day. At 6 the right arrow goes, because
    // setGuideDayOffset() lets no later day through.
    if (guideDay() == 6) {
        show(nextDayIcon, false);
    } else {
        show(prevDayIcon, true);
        show(nextDayIcon, true);
    }
}

void KvQSTBListPanel::restoreSelection() {
    channelList->setSelected(savedChannelListSelected);
    showList->setSelected(savedShowListSelected);
    deselectExtInfo();
}

// Takes the focus off the description but leaves it requested, unlike the last step of
// nextInfoMode(), which returns to 0.
void KvQSTBListPanel::backToInfoMode1() {
    restoreSelection();
    infoMode = 1;
    KvQSTBProxy* p = theProxy();
    repaint({timeList, channelList, showList, p ? p->extInfoPanel : nullptr});
}

// Each press goes one step round 0, 1, 2, 0. The focus is saved at 0 and again at 1, as it may
// have moved between the two presses, and on leaving 2 the saved selection is put back.
void KvQSTBListPanel::nextInfoMode() {
    KvQSTBProxy* p = theProxy();
    if (infoMode == 0) {
        savedChannelListSelected = channelList->isSelected();
        savedShowListSelected = showList->isSelected();
        send(Dp::EVT_INFO_REQUEST);
        infoMode = 1;
    } else if (infoMode == 1) {
        savedChannelListSelected = channelList->isSelected();
        savedShowListSelected = showList->isSelected();
        channelList->setSelected(false);
        showList->setSelected(false);
        if (p && p->extInfoPanel) p->extInfoPanel->setSelected(true);
        infoMode = 2;
    } else {
        restoreSelection();
        savedChannelListSelected = savedShowListSelected = false;
        infoMode = 0;
    }
    repaint({timeList, channelList, showList, p ? p->extInfoPanel : nullptr});
}

void KvQSTBListPanel::handleKeyPress(QKeyEvent* e) {
    if (!e || !initialised) return;
    const bool repeated = e->isAutoRepeat();
    const bool onChannels = channelList->isSelected();
    const bool onShows = showList->isSelected();
    switch (e->key()) {
    case KvQKey::OK:
        // While the description has the focus neither list is selected, so the test for mode 2 is
        // reached. On a show autorepeat is ignored, so a held key asks for the action once.
        if (onChannels)
            tuneHighlighted();
        else if (infoMode == 2)
            backToInfoMode1();
        else if (onShows && !repeated)
            send(Dp::EVT_SHOW_LIST_OK);
        break;
    case KvQKey::RECORD:
        if (onShows && !repeated) {
            consumeCurrentKeyEvent();
            send(Dp::EVT_SHOW_LIST_REC);
        }
        break;
    case KvQKey::CURSOR_UP:
    case KvQKey::CURSOR_DOWN:
        if (onChannels) {
            // The first press tells the provider at once. While the key is held only the flag is
            // set, so the rows are not rebuilt for each channel passed.
            deferredListEvent = repeated;
            if (!repeated) send(e->key() == KvQKey::CURSOR_UP ? Dp::EVT_CH_LIST_UP : Dp::EVT_CH_LIST_DN);
        } else if (onShows) {
            send(Dp::EVT_INFO_REQUEST);
        }
        break;
    case KvQKey::PAGE_UP:
    case KvQKey::PAGE_DOWN:
        send(Dp::EVT_INFO_REQUEST);
        send(Dp::EVT_EPG_CHANGED);
        break;
    case KvQKey::CHANNEL_UP:
    case KvQKey::CHANNEL_DOWN: {
        const bool up = e->key() == KvQKey::CHANNEL_UP;
        // Channel up means a higher number and so the next row down: from row 4, channel 5, to row
        // 5, channel 6.
        channelList->setDataIndex(channelList->getDataIndex() + (up ? 1 : -1));
        send(up ? Dp::EVT_CH_LIST_UP : Dp::EVT_CH_LIST_DN);
        repaint({channelList});
        break;
    }
    case KvQKey::CURSOR_LEFT:
        // Tried in this order: leave the description, stay put on the channels, step from today's
        // shows to the channels, and otherwise go back a day. previousDay() is thus never called
        // on today.
        if (infoMode == 2)
            backToInfoMode1();
        else if (onChannels)
            break;
        else if (guideDay() == 0)
            focusChannelList();
        else
            previousDay();
        break;
    case KvQKey::CURSOR_RIGHT:
        if (infoMode == 2)
            backToInfoMode1();
        else if (onChannels && guideDay() == 0)
            focusShowList();
        else
            nextDay();
        break;
    case KvQKey::INFO: nextInfoMode(); break;
    default: break;
    }
}

void KvQSTBListPanel::handleKeyRelease(QKeyEvent* e) {
    if (!e || !initialised) return;
    const int key = e->key();
    // Nothing is owed to the provider unless the channels still have the focus and an autorepeated
    // step was left unreported.
    if ((key != KvQKey::CURSOR_UP && key != KvQKey::CURSOR_DOWN) || !channelList->isSelected() || !deferredListEvent)
        return;
    deferredListEvent = false;
    send(key == KvQKey::CURSOR_UP ? Dp::EVT_CH_LIST_UP : Dp::EVT_CH_LIST_DN);
}

void KvQSTBListPanel::handleDataEvent(const std::string& name) {
    KvQSTBProxy* p = theProxy();
    // Done before the name is looked at, so the panel joins the proxy even when the event is not
    // about the highlighted row.
    if (p && getAddCount() == 0) p->addItem(this);
    if (name != KvQGUIListView::CURRENT_ACTIVE_IDX) return;
    const int n = channelList->getDataIndex() + 1;
    int shown = n;
    // With this setting the database translates the user channel into its logical number. Either
    // number is published through the provider, from which channelNumberLabel receives it as a
    // listener.
    if (KvQSTBSettingsAccess::settings && KvQSTBSettingsAccess::settings->curDisplayLCN() == 1)
        shown = KvQSTBDatabase::getInstance()->getLogicalChannelNo(KvQSTBSystem::current().userName, n);
    if (KvQDataProviderInterface* dp = getDataProvider())
        dp->setDataByName(Dp::ACTIVE_CHNO_IN_LIST, QString::number(shown));
}

void KvQSTBListPanel::handleStbException(QEvent* e) {
    if (!e || !KvQSTBSettingsAccess::settings || int(e->type()) != KvQSTBSettingsAccess::settings->replyEventType())
        return;
    // The cast holds only because the event type was compared with the reply type first. A reply
    // that concerns neither the channels nor the guide data returns below without a repaint.
    const COrmelStbShowChannelData* r = static_cast<COrmelQtEvent*>(e)->getData();
    if (!r || int(r->getCommand()) != kStbException) return;
    if (r->getImmediate() == kChannelsChanged)
        send(Dp::EVT_CHANNELS_CHANGED);
    else if (r->getImmediate() == kGuideChanged)
        send(Dp::EVT_EPG_CHANGED);
    else
        return;
    if (QWidget* root = getQtRoot()) root->update();
}
