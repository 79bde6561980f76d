// The panel proxy itself: construction, its timers, the hide slots, notices and named
// panels.
#include "KvQSTBProxy.h"

#include <QCoreApplication>
#include <QWidget>

#include "KvQApplication.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBDebugExport.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBLiveServices.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBSystem.h"
#include "KvQSTBTunerState.h"
#include "KvQShapeCanvas.h"
#include "clock/clock.h"
#include "inputPanel/KvQInputPanel.h"
#include "messagePanel/KvQSTBMessagePanel.h"

// Sets up the proxy for the live-TV panels and holds the code that takes those panels off the
// screen. The constructor registers the object with the settings and the control front, then
// connects each timer to its slot. Hide slots can run from a timer, from a key or through
// hidePanels, so they test visibility before acting. Notices share one banner, and notifyPinned
// decides whether a new text may replace it. Named panels come from panelMaker and are kept in
// namedPanel or, for play bars, in videoPanel. Several slots use the panel pointers unchecked, so
// start-up must set them first.
KvQSTBProxyHooks* KvQSTBProxy::hooks = nullptr;
KvQSTBPanelMaker* KvQSTBProxy::panelMaker = nullptr;
KvQSTBSelectMaker* KvQSTBProxy::selectMaker = nullptr;

// The fallback object is a local static, so callers get a valid reference even when no hooks were
// installed and need no null test.
KvQSTBProxyHooks& KvQSTBProxy::hook() {
    static KvQSTBProxyHooks none;
    return hooks ? *hooks : none;
}

namespace {

using namespace KvQSTBLangItem;

KvQSTBSettingsAccess& settings() { return *KvQSTBSettingsAccess::settings; }
constexpr int DIKS_EXIT = KvQKey::EXIT;
constexpr int kOkLabel = 226;

}  // namespace

// The settings object must exist before this runs, because its first statement already goes
// through it.
KvQSTBProxy::KvQSTBProxy(int restartCount) {
    settings().setProxy(this, this);
    contextReady = false;
    notifyPinned = false;
    // The new control front is not kept in a member here; the next line and the rest of the code
    // reach it through getSTBControl().
    new KvSTBControlFactory(restartCount, this);
    KvSTBControlFactory::getSTBControl()->setPanelAccess(this);
    // A power-on status other than 2 starts the box in standby. The current channel is then
    // remembered in restoreChannel, so the tuner state must already exist in that case.
    if (settings().curPowerOnStatus() != 2) {
        standby = true;
        restoreChannel = KvQSTBTunerState::tunerState->absChannel;
    } else {
        standby = false;
    }
    // The three hide timers get no interval here, since their length comes with each start(ms).
    infoHideTimer.setSingleShot(true);
    connect(&infoHideTimer, &KvQBoxTimer::timeout, this, &KvQSTBProxy::infoHide);
    name = QStringLiteral("PROXY");
    volumeHideTimer.setSingleShot(true);
    connect(&volumeHideTimer, &KvQBoxTimer::timeout, this, &KvQSTBProxy::volumeHide);
    notifyHideTimer.setSingleShot(true);
    connect(&notifyHideTimer, &KvQBoxTimer::timeout, this, &KvQSTBProxy::notifyHide);
    streamStatusCheckTimer.setSingleShot(true);
    streamStatusCheckTimer.setInterval(kStreamStatusPeriodMs);
    connect(&streamStatusCheckTimer, &KvQBoxTimer::timeout, this, &KvQSTBProxy::streamStatusCheck);
    checkStreamCheckerTimer.setInterval(kStreamStatusPeriodMs);
    connect(&checkStreamCheckerTimer, &KvQBoxTimer::timeout, this, &KvQSTBProxy::checkStreamChecker);
    streamStatusRequests = 0;
    // This ten-second watchdog is the one timer the constructor starts itself; the others wait
    // until the code that needs them starts them.
    pingTimeoutTimer.setInterval(10000);
    connect(&pingTimeoutTimer, &KvQBoxTimer::timeout, this, &KvQSTBProxy::pingTimeout);
    pingTimeoutTimer.start();
    handleSystemFailureTimer.setSingleShot(true);
    handleSystemFailureTimer.setInterval(30000);
    connect(&handleSystemFailureTimer, &KvQBoxTimer::timeout, this, &KvQSTBProxy::handleSystemFailure);
    // The interval is in milliseconds: 1800000 is half an hour, and the 300000 of the save retry
    // below is five minutes.
    nightlyRebootHandlerTimer.setInterval(1800000);
    connect(&nightlyRebootHandlerTimer, &KvQBoxTimer::timeout, this, &KvQSTBProxy::nightlyRebootHandler);
    retryConfDBSaveTimer.setInterval(300000);
    connect(&retryConfDBSaveTimer, &KvQBoxTimer::timeout, this, &KvQSTBProxy::retryConfDBSave);
    estreamUpdateTimer.setSingleShot(true);
    estreamUpdateTimer.setInterval(2000);
    connect(&estreamUpdateTimer, &KvQBoxTimer::timeout, this, &KvQSTBProxy::estreamUpdate);
    handlesStbExceptions = true;
    powerReady = 1;
    setClearOnEmerge(true);
    powerDownCommandId = -1;
    muted = false;
    // Counting construction as a channel change makes the settle time of 5001 ms cover start-up
    // too, so early stream problems are not reported.
    channelChangeTime = stb::clock::monotonicMs();
    settings().smartUSBMount();
    // Without a canvas nothing is connected, and keys then get no answer from the LED.
    if (KvQShapeCanvas::CANVAS)
        connect(KvQShapeCanvas::CANVAS, &KvQShapeCanvas::keyEventEntered, this, &KvQSTBProxy::keyBlinker);
    setHandlesKeyReleases(true);
    makeDebugExport();
    hook().parentalTimeLock();
}

// The export is a Qt child of the proxy and goes with it. It is given functions instead of values,
// so the mounted disk and the channel are read at the moment it asks for them.
void KvQSTBProxy::makeDebugExport() {
    debugExport_ = new KvQSTBDebugExport(this);
    debugExport_->setMountedUSB([] { return KvQSTBSystem::mountedUSB; });
    debugExport_->setCurrentChannel(
        [] { return KvQSTBTunerState::tunerState ? KvQSTBTunerState::tunerState->absChannel : 0; });
    connect(debugExport_, &KvQSTBDebugExport::tunerChangeMainScreenChannel, this, [this](int channel) {
        if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl())
            front->tunerChangeMainScreenChannel(this, channel);
    });
    connect(debugExport_, &KvQSTBDebugExport::globalNotifyMessage, this, &KvQSTBProxy::globalNotifyMessage);
    connect(debugExport_, &KvQSTBDebugExport::notifyHide, this, &KvQSTBProxy::notifyHide);
    connect(debugExport_, &KvQSTBDebugExport::showInputPanel, this,
            [this](const QString& help, const QString& defaultText, const QString& pattern, int ok, int back, int ms,
                   int timeoutAction) {
                // The slot is named as text, so the compiler will not notice if debugTitleInput is
                // renamed or its parameters change.
                KvQInputPanel* keyboard = KvQApplication::getInputPanel();
                // The next answer only.
                keyboard->actionListener(this, SLOT(debugTitleInput(QString, int)));
                keyboard->showInputPanel(KvQSTBSystem::getKeyLayout(), defaultText, pattern, help, ok, back, ms,
                                         timeoutAction);
            });
}

void KvQSTBProxy::handleDebugExport() {
    debugExport_->handleDebugExport();
}

void KvQSTBProxy::debugTitleInput(QString input, int actionId) {
    debugExport_->debugTitleInput(input, actionId);
}

// The settings entry is cleared only if it still points at this object, so a proxy registered
// later keeps its place. The settings pointer is tested because it may already be null by then.
KvQSTBProxy::~KvQSTBProxy() {
    if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl()) front->setPanelAccess(nullptr);
    if (KvQSTBSettingsAccess::settings && settings().proxy() == this) settings().setProxy(nullptr, nullptr);
}

// Notices and system messages are dropped until contextReady is set here.
void KvQSTBProxy::contextInit() {
    if (getParent()) backgroundColor = getParent()->getBackgroundColor();
    contextReady = true;
}

// Events already queued are delivered before the core is told to stop, and a second pass handles
// those that arrived in the meantime.
void KvQSTBProxy::quit() {
    QCoreApplication::sendPostedEvents();
    if (KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl()) front->tunerStopSTB();
    QCoreApplication::processEvents();
    // The timers are stopped after the events have run, because a slot called by one of those
    // events could start a timer again.
    infoHideTimer.stop();
    volumeHideTimer.stop();
    streamStatusCheckTimer.stop();
    checkStreamCheckerTimer.stop();
    pingTimeoutTimer.stop();
    retryConfDBSaveTimer.stop();
}

// Puts a panel into the tree on first use. A panel with an add count above zero stays where it is,
// so the slots can call this each time; null is ignored.
void KvQSTBProxy::attach(KvQShapeComponent* panel) {
    if (panel && panel->getAddCount() == 0) addItem(panel);
}

void KvQSTBProxy::repaint() {
    if (QWidget* root = getQtRoot()) root->update();
}

// The setting is in seconds: 3 gives 3000 ms, while zero or a negative value falls back to 5000
// ms.
int KvQSTBProxy::guiDisplayMs() const {
    const int ms = settings().curGuiDiplayTime() * 1000;
    return ms < 1000 ? 5000 : ms;
}

// Without a root the panel is returned unattached, and the next call tries again. The result is
// null until start-up has set installPanel.
KvQShapeComponent* KvQSTBProxy::getInstallPanel() {
    // Under the TV application's root, so it lies in the interface-size frame as the
    // live-TV panels do.
    if (installPanel && installPanel->getAddCount() == 0)
        if (KvQShapeComponent* root = settings().guiRoot()) root->addItem(installPanel);
    return installPanel;
}

// A positive forceTimeout is in milliseconds and replaces the user's setting, but one below a
// second becomes 5000: 800 gives 5000, 1500 stays 1500. Zero or less uses the setting.
void KvQSTBProxy::infoHideOnTimeout(int forceTimeout) {
    int ms;
    if (forceTimeout > 0)
        ms = forceTimeout < 1000 ? 5000 : forceTimeout;
    else
        ms = guiDisplayMs();
    infoHideTimer.start(ms);
}

namespace {

// Shared by infoHide, extInfoHide and listHide, so the extended information panel goes off the
// same way in all three.
void hideDisableUnselect(KvQShapeComponent* c) {
    c->setUpdate();
    c->setVisible(false);
    c->setEnabled(false);
    c->setSelected(false);
}

}  // namespace

// Each bit is tested on its own, so bits combine freely and 0 hides nothing. Subtitles and the
// notice banner have no bit and need their own calls; the extended information goes with kInfoBar
// or kList.
void KvQSTBProxy::hidePanels(unsigned which) {
    if (which & kInfoBar) infoHide();
    if (which & kMenu) menuHide();
    if (which & kChNo) chNoHide();
    if (which & kSelect) selectHide();
    if (which & kList) listHide();
    if (which & kGrid) matrixHide();
    if (which & kTeletext) teletextHide();
    if (which & kNamed) namedPanelHide();
    if (which & kPlayBar) videoHide();
    if (which & kVolume) volumeHide();
}

// Takes the extended information down with the bar. The channel-number panel is enabled again
// afterwards because it takes the digits.
void KvQSTBProxy::infoHide() {
    if (infoPanel->isVisible()) {
        if (auto* provider = getDataProvider()) provider->handleRemoteEvent(KvQSTBInfoProvider::EVT_SHOW_RUNNING);
        infoPanel->panelHide();
        if (auto* chNo = settings().chNoProvider()) chNo->handleRemoteEvent(DIKS_EXIT);
    }
    if (extInfoPanel->isVisible()) {
        hideDisableUnselect(extInfoPanel);
        chNoPanel->setEnabled(true);
    }
    repaint();
}

void KvQSTBProxy::extInfoHide() {
    if (extInfoPanel->isVisible()) {
        hideDisableUnselect(extInfoPanel);
        chNoPanel->setEnabled(true);
    }
    repaint();
}

void KvQSTBProxy::menuHide() {
    if (menuPanel && menuPanel->isVisible()) {
        menuPanel->setUpdate();
        menuPanel->setVisible(false);
        menuPanel->setEnabled(false);
        // A menu hidden to make room for its sub-page gets no EXIT, so its provider is not told
        // that the menu was left.
        if (!menuPanel->hiddenForSubPage())
            if (auto* provider = menuPanel->getDataProvider()) provider->handleRemoteEvent(DIKS_EXIT);
        chNoPanel->setEnabled(true);
    }
    repaint();
}

// The extended information panel is closed along with the list, and the channel-number panel gets
// the digits back.
void KvQSTBProxy::listHide() {
    attach(listPanel);
    if (!listPanel->isVisible()) {
        repaint();
        return;
    }
    listPanel->setUpdate();
    listPanel->setVisible(false);
    listPanel->setEnabled(false);
    if (extInfoPanel->isVisible()) hideDisableUnselect(extInfoPanel);
    chNoPanel->setEnabled(true);
    repaint();
}

void KvQSTBProxy::matrixHide() {
    attach(matrixPanel);
    if (matrixPanel->isVisible()) {
        matrixPanel->setUpdate();
        matrixPanel->setVisible(false);
        matrixPanel->setEnabled(false);
    }
    repaint();
}

void KvQSTBProxy::volumeHide() {
    attach(soundPanel);
    if (soundPanel->isVisible()) {
        soundPanel->setUpdate();
        soundPanel->setVisible(false);
        repaint();
    }
}

// The pin is cleared even when no banner is visible; otherwise a leftover pin would make
// handleNotifyMessage drop later notices.
void KvQSTBProxy::notifyHide() {
    attach(notifyPanel);
    if (notifyPanel->isVisible()) {
        notifyPanel->setUpdate();
        notifyPanel->setVisible(false);
        repaint();
    }
    notifyPinned = false;
}

// The mute panel is marked for redrawing and a visible information bar is enabled even if no
// channel number was showing, so callers that don't want this must test first.
void KvQSTBProxy::chNoHide() {
    attach(mutePanel);
    mutePanel->setUpdate();
    if (chNoPanel->isVisible()) {
        chNoPanel->setUpdate();
        chNoPanel->setVisible(false);
        chNoPanel->setEnabled(true);  // it takes the digits
        if (auto* provider = chNoPanel->getDataProvider()) provider->handleRemoteEvent(DIKS_EXIT);
    }
    if (infoPanel->isVisible()) infoPanel->setEnabled(true);
    repaint();
}

void KvQSTBProxy::selectHide() {
    if (selectPanel) {
        selectPanel->setUpdate();
        selectPanel->setVisible(false);
        selectPanel->setEnabled(false);
        // The list is given up for deletion here, so the pointer is cleared at once and
        // selectPanel can serve as the test for an open list.
        selectPanel->setDelete();
        selectPanel = nullptr;
    }
    repaint();
}

// If the channel's subtitle choice starts with "txt", the subtitles come from the same teletext
// decoder, so its PID stays open and only the page disappears.
void KvQSTBProxy::teletextHide() {
    if (!teletextLayer || !teletextLayer->isVisible()) return;
    const QString subtitle =
        KvQSTBDatabase::getInstance()->getResolvedSubtitlePID(KvQSTBTunerState::tunerState->absChannel);
    if (!subtitle.startsWith(QLatin1String("txt")))
        if (auto* ttx = settings().zvbiManager()) ttx->closePID();
    teletextLayer->setVisible(false);
    teletextLayer->setEnabled(false);
    repaint();
}

// Unlike teletextHide, this leaves the teletext PID alone whatever the subtitle choice is.
void KvQSTBProxy::hideTeletextPage() {
    if (!teletextLayer || !teletextLayer->isVisible()) return;
    teletextLayer->setVisible(false);
    teletextLayer->setEnabled(false);
    teletextLayer->setUpdate();
}

void KvQSTBProxy::subsHide() {
    if (auto* sub = settings().subManager()) sub->closePID();
}

// Hiding keeps the pointer, so isVideoPlaybackActive still recognises a playback panel that is off
// the screen.
void KvQSTBProxy::videoHide() {
    if (!videoPanel) return;
    if (videoPanel->isVisible()) videoPanel->hidePanel();
    repaint();
}

void KvQSTBProxy::namedPanelHide() {
    if (!namedPanel) return;
    if (namedPanel->isVisible()) namedPanel->hidePanel();
    // A play bar is not marked for deletion here, because videoPanel may still point to it.
    if (!namedPanel->getName().contains(QLatin1String("videoPanel"))) namedPanel->setDelete();
    namedPanel = nullptr;
    repaint();
}

void KvQSTBProxy::handleNotifyMessage(const QString& text, int ms) {
    if (notifyPinned || !contextReady || standby) return;
    attach(notifyPanel);
    // The flag itself: a banner hidden a moment ago still counts as visible until it is
    // cleared from the screen, and must be shown again all the same.
    if (!notifyPanel->visible) {
        // The banner and the volume bar replace each other; handleVolumeChange does the same in
        // the other direction.
        attach(soundPanel);
        soundPanel->setUpdate();
        soundPanel->setVisible(false);
        notifyPanel->setVisible(true);
    }
    if (auto* provider = getDataProvider()) provider->setDataByName(KvQSTBInfoProvider::NOTIFY_TEXT, text);
    // A further notice replaces the text and starts the display time afresh.
    notifyHideTimer.start(ms);
    notifyPanel->setUpdate();
    repaint();
}

// Shows a text that stays until notifyHide or the next global notice. The old pin must go first or
// handleNotifyMessage would refuse the text, and the 3000 ms timer it starts is stopped at once.
// The forced screen update shows the text even if the caller goes on working without returning to
// the event loop.
void KvQSTBProxy::globalNotifyMessage(const QString& text) {
    if (!contextReady) return;
    notifyPinned = false;
    handleNotifyMessage(text, 3000);
    notifyHideTimer.stop();
    notifyPinned = true;
    if (KvQShapeCanvas* canvas = settings().canvas()) canvas->forceScreenUpdate(this);
}

// Asking for the panel that is already visible closes it, which lets one key open and close it.
// This relies on the panel's name being equal to the request.
void KvQSTBProxy::showNamedPanel(const QString& request) {
    if (isNamedPanelVisible() && namedPanel->getName().compare(request) == 0) {
        namedPanelHide();
        return;
    }
    globalNotifyMessage(KvQSTBDatabase::getInstance()->getLangItemById(kPleaseWait));
    KvQSTBNamedComponent* panel = panelMaker ? panelMaker->getPanel(request) : nullptr;
    if (!panel) {
        notifyHide();
        return;
    }
    // The other panels are hidden only once the new one exists, so a failed request leaves them on
    // the screen.
    hidePanels(kOtherPanels | kPlayBar);
    if (panel->getName().contains(QLatin1String("videoPanel")))
        videoPanel = panel;
    else
        namedPanel = panel;
    addItem(panel);
    panel->setVisible(true);
    panel->setEnabled(true);
    notifyHide();
}

// Reads the flag itself, so a panel just hidden no longer counts. A music panel held in both
// pointers is not reported as a named panel.
bool KvQSTBProxy::isNamedPanelVisible() {
    if (!namedPanel) return false;
    if (videoPanel == namedPanel && namedPanel->getName().contains(QLatin1String("videoPanel:Music"))) return false;
    return namedPanel->visible;
}

bool KvQSTBProxy::isVideoPlaybackActive() {
    if (!videoPanel) return false;
    const QString n = videoPanel->getName();
    return n.contains(QLatin1String("videoPanel:Playback")) || n.contains(QLatin1String("videoPanel:Music"));
}

// A pinned notice does not hold this message back; standby and a missing context do.
void KvQSTBProxy::handleSysMessage(const QString& text) {
    if (standby || !contextReady) return;
    KvQApplication::getMessagePanel()->showOKMessage(text, 1, KvQSTBDatabase::getInstance()->getLangItemById(kOkLabel),
                                                     10, 0, 1, 0);
}
