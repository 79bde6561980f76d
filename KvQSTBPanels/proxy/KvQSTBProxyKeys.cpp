// The remote-key dispatcher: the keys of the remote that no panel consumed become the
// viewer's actions. Keys are DirectFB key symbols; the dispatcher never consumes a key
// and never logs one (a PIN is typed with the same digits).
#include <QKeyEvent>

#include "KvQGUIListView.h"
#include "KvQKeys.h"
#include "KvQGUIRelativeSize.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBLiveServices.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBTunerState.h"
#include "KvQShapeCanvas.h"

namespace {

using namespace KvQSTBLangItem;

KvQSTBSettingsAccess& settings() { return *KvQSTBSettingsAccess::settings; }
KvSTBControlFactory& front() { return *KvSTBControlFactory::getSTBControl(); }
KvQSTBDatabase& db() { return *KvQSTBDatabase::getInstance(); }

namespace Key = KvQKey;

namespace Evt {
using namespace KvQSTBRemoteEvent;
// The names on the left are local to this dispatcher; PERV_CHANNEL is the previous-channel event.
constexpr int NEXT_CHANNEL = kNextChannel, PERV_CHANNEL = kPrevChannel, PEEK_NEXT = kPeekNext,
              SHOW_RUNNING = kShowRunning, VOLUME_UP = kVolumeUp, VOLUME_DN = kVolumeDown, MUTE = kMute,
              INFO_REQUEST = kInfoRequest, SHOW_LIST_TIM = kShowListTimers;
}  // namespace Evt

// kFormatNotice is the first of three consecutive text ids, one for each display format: screenKey
// adds the format minus 1, so format 3 gives 47.
constexpr int kNoTeletext = 166, kRadio = 187, kFormatNotice = 45;
constexpr int kDisplayFormatingProperty = 29;

}  // namespace

// Called after suspendCalled, so the standby test sees the new state: a key that has just sent the
// box into standby does not blink, one that has just woken it does.
void KvQSTBProxy::keyBlinker(QKeyEvent* e) {
    if (standby || !e) return;
    front().tunerBlinkLed(e->isAutoRepeat() ? 1 : 2);
}

// Does not test for null: callers pass a panel they have attached or checked.
void KvQSTBProxy::showPanelNow(KvQShapeComponent* c) {
    c->setVisible(true);
    c->setEnabled(true);
    c->setUpdate();
}

// The order of the tests matters. Digits and POWER come first because they must work in standby,
// then standby stops everything else. Volume and the side cursor keys come before the repeat
// filter, so that holding them down keeps working, and the rest act once per press.
void KvQSTBProxy::handleKeyPress(QKeyEvent* e) {
    if (!e) return;
    const int key = e->key();
    const bool repeated = e->isAutoRepeat();
    // Only a running timer is restarted, so a key never starts the countdown for a bar that was
    // not already due to hide.
    if (infoHideTimer.isActive()) infoHideTimer.start(5000);  // any key keeps the bar up
    // The digit itself is not entered here: when awake this only enables the number entry and
    // clears the screen for it. In standby a digit wakes the box as POWER would. While a
    // power-down is still unanswered (powerReady is 0) suspendCalled returns at once and nothing
    // happens.
    if (Key::isDigit(key) && !repeated) {
        if (powerReady != 0 && !standby) {
            chNoPanel->setEnabled(true);
            listHide();
            matrixHide();
            extInfoHide();
            menuHide();
            selectHide();
            namedPanelHide();
            videoHide();
            infoPanel->setEnabled(false);
        } else {
            suspendCalled();
            keyBlinker(e);
        }
    }
    if (key == Key::POWER && !repeated) {
        // Shown only on the way down; handlePowerDownReply hides it when the core reports success.
        // It has to come before suspendCalled, which changes the standby flag tested here.
        if (powerReady != 0 && !standby) globalNotifyMessage(db().getLangItemById(kPleaseWait));
        suspendCalled();
        keyBlinker(e);
    }
    // A press that has just started standby ends here. One that has just woken the box goes on,
    // but POWER and the digits have no case of their own below.
    if (standby) return;
    if (key == Key::VOLUME_UP || key == Key::VOLUME_DOWN) {
        volumeKey(key == Key::VOLUME_UP);
        return;
    }
    if (key == Key::CURSOR_LEFT || key == Key::CURSOR_RIGHT) {
        cursorSideKey(key == Key::CURSOR_RIGHT, repeated);
        return;
    }
    if (repeated) return;
    switch (key) {
    // The second argument marks a cursor key, which channelKey refuses in more situations than the
    // channel keys.
    case Key::CURSOR_UP: channelKey(true, true); break;
    case Key::CURSOR_DOWN: channelKey(false, true); break;
    case Key::CHANNEL_UP: channelKey(true, false); break;
    case Key::CHANNEL_DOWN: channelKey(false, false); break;
    case Key::BACK:
    case Key::BACKSPACE:
        front().tunerChangeBackMainScreenChannel(settings().proxyObject());
        handleChannelBackChange();
        break;
    case Key::MUTE: muteKey(); break;
    case Key::INFO: infoKey(); break;
    case Key::OK: okKey(); break;
    case Key::LIST: listKey(); break;
    case Key::EPG: epgKey(); break;
    case Key::CALENDAR: {
        // Both flags are taken before the schedule panel opens, so nothing that does to the panels
        // can change the choice below. The comma expression attaches a panel before asking whether
        // it is visible; the grid is only asked when the list is not shown.
        const bool listShown = (attach(listPanel), listPanel->isVisible());
        const bool gridShown = !listShown && (attach(matrixPanel), matrixPanel->isVisible());
        showNamedPanel(QStringLiteral("scheduleEditPanel"));
        if (listShown)
            if (auto* provider = getDataProvider()) provider->handleRemoteEvent(Evt::SHOW_LIST_TIM);
        if (gridShown) matrixPanel->syncSelectionToScheduler();
        break;
    }
    case Key::MENU: menuKey(); break;
    case Key::EXIT: closeEverything(); break;
    case Key::TEXT: textKey(); break;
    case Key::SCREEN:
    case Key::BLUE: screenKey(); break;
    case Key::VCR: {
        // The switch lasts until the next successful channel change, where handleShowChannelReply
        // turns the setting and the output on again.
        const bool on = !settings().scartOn();
        settings().setScartOn(on);
        front().tunerScartSwitch(on);
        break;
    }
    case Key::RADIO: handleNotifyMessage(db().getLangItemById(kRadio), 3000); break;
    case Key::FAVORITES: showNamedPanel(QStringLiteral("editChannelsPanel")); break;
    case Key::DIRECTORY:
        if (settings().curUSBDevPresent() == 1)
            showNamedPanel(QStringLiteral("USBFilePanel"));
        else
            handleNotifyMessage(db().getLangItemById(kNoDisk), 3000);
        break;
    case Key::PLAYER:
        showMediaSelectPanel();
        break;
    case Key::YELLOW: estreamUpdate(); break;
    case Key::STOP: stopKey(); break;
    case Key::LANGUAGE: audioTrackList(); break;
    case Key::SUBTITLE: subtitleList(); break;
    case Key::AUDIO: audioOutputList(); break;
    // videoJobKey compares the raw DIKS_ symbols to choose the job, so the key is passed on
    // unchanged.
    case DIKS_PVR_KEY:
    case DIKS_PLAYPAUSE_KEY:
    case DIKS_RECORD_KEY: videoJobKey(key); break;
    default: break;
    }
}

// Video playback blocks both kinds of key. The cursor keys also give way to the panels listed
// below, whereas the channel keys give way only to the list guide: with the grid open, CHANNEL_UP
// still changes the channel and CURSOR_UP does not.
void KvQSTBProxy::channelKey(bool up, bool fromCursor) {
    if (isVideoPlaybackActive()) return;
    const int event = up ? Evt::NEXT_CHANNEL : Evt::PERV_CHANNEL;
    attach(listPanel);
    attach(matrixPanel);
    if (fromCursor) {
        const bool blocked = extInfoPanel->isVisible() || listPanel->isVisible() || (menuPanel && menuPanel->isVisible()) ||
                             selectPanel || isNamedPanelVisible() || matrixPanel->isVisible();
        if (blocked) {
            if (extInfoPanel->isVisible()) repaint();
            return;
        }
    } else if (listPanel->isVisible()) {
        return;
    }
    // With the signal page open the change skips handleChannelChange: the provider moves to the
    // new channel first, the tuner follows, and the page is then shown afresh for it.
    if (signalInfoPage && signalInfoPage->isVisible()) {
        if (auto* provider = getDataProvider()) provider->handleRemoteEvent(event);
        tunerChangeChannel();
        signalInfoPage->showPanel();
        return;
    }
    if (fromCursor) infoPanel->backIconHide();
    handleChannelChange(event);
}

void KvQSTBProxy::volumeKey(bool up) {
    handleVolumeChange();
    if (auto* provider = getDataProvider()) provider->handleRemoteEvent(up ? Evt::VOLUME_UP : Evt::VOLUME_DN);
}

// One key pair has two uses. With the information bar up, a first press looks at the next or the
// running programme; otherwise the keys are volume keys, unless one of the panels tested below is
// open.
void KvQSTBProxy::cursorSideKey(bool right, bool repeated) {
    if (!repeated && infoPanel->isVisible() && !chNoPanel->isVisible() && !isVideoPlaybackActive()) {
        if (auto* provider = getDataProvider()) provider->handleRemoteEvent(right ? Evt::PEEK_NEXT : Evt::SHOW_RUNNING);
        return;
    }
    // Without this, holding the key after a programme look-up would run on into changing the
    // volume.
    if (repeated && infoPanel->isVisible()) return;
    attach(listPanel);
    attach(matrixPanel);
    if (listPanel->isVisible() || (menuPanel && menuPanel->isVisible()) || chNoPanel->isVisible() ||
        isNamedPanelVisible() || (signalInfoPage && signalInfoPage->isVisible()) || matrixPanel->isVisible())
        return;
    volumeKey(right);
}

// The muted member holds the state and outlives standby: powerDown only hides the mute panel, and
// powerUp shows it again when muted is still true. The tuner and the settings get the same value
// as 1 or 0 and must be kept in step with it.
void KvQSTBProxy::muteKey() {
    attach(mutePanel);
    if (!muted) {
        muted = true;
        if (auto* provider = getDataProvider()) provider->handleRemoteEvent(Evt::MUTE);
        front().tunerVolumeMute(this, 1);
        settings().setMuted(1);
        showPanelNow(mutePanel);
        volumeHide();
    } else {
        muted = false;
        front().tunerVolumeMute(this, 0);
        settings().setMuted(0);
        mutePanel->setVisible(false);
        mutePanel->setEnabled(false);
        mutePanel->setUpdate();
    }
    repaint();
}

// The play bar and the volume bar are not part of kOtherPanels, so they are named separately. The
// two hide timers are stopped because what they would hide is already gone. powerDown relies on
// this as well.
void KvQSTBProxy::closeEverything() {
    hidePanels(kOtherPanels | kPlayBar | kVolume);
    infoHideTimer.stop();
    volumeHideTimer.stop();
}

// Needs a videoPanel; both callers test it first. The other panels are hidden while namedPanel
// still refers to its previous holder, and only then does the play bar take that place.
void KvQSTBProxy::bringUpPlayBar() {
    hidePanels(kOtherPanels);
    namedPanel = videoPanel;
    videoPanel->setVisible(true);
    videoPanel->setEnabled(true);
}

// What the key does depends on the screen. Over the list guide it follows the list's display
// state, and during playback it toggles the play bar. On live television repeated presses go from
// nothing to the bar, then to the bar with the extended description, then call infoHide.
void KvQSTBProxy::infoKey() {
    attach(listPanel);
    if (listPanel->isVisible()) {
        const int state = listPanel->displayState();
        // State 0 hides the description, 1 shows it without enabling it, 2 shows and enables it.
        // With another value it stays as it was.
        if (state == 0 || state == 1 || state == 2) {
            extInfoPanel->setVisible(state != 0);
            extInfoPanel->setEnabled(state == 2);
        }
        extInfoPanel->setUpdate();
        // The row count tells which layout is in place: 5 rows with a frame here, 11 rows without
        // one on live television. The size is rebuilt only when the layout really changes.
        if (extInfoPanel->getRows() != 5) {
            extInfoPanel->setRows(5);
            extInfoPanel->setSize(new KvQGUIRelativeSize(0.05f, 0.1f, 0.9f, 0.3f));
            extInfoPanel->setFrame(true);
        }
        repaint();
        return;
    }
    if (isVideoPlaybackActive()) {
        // The play bar is only hidden, not dropped, so videoPanel stays set and a later press can
        // bring it back, provided the USB disk is still present.
        if (!videoPanel || settings().curUSBDevPresent() != 1) return;
        if (videoPanel->isVisible())
            videoPanel->setVisible(false);
        else
            bringUpPlayBar();
        return;
    }
    if (extInfoPanel->isVisible()) {
        infoHide();
        infoHideTimer.stop();
    } else if (!infoPanel->isVisible()) {
        // The side cursor keys may have left the provider on the next programme, so it is set back
        // to the running one before the bar appears.
        if (auto* provider = getDataProvider()) provider->handleRemoteEvent(Evt::SHOW_RUNNING);
        infoPanel->panelShow();
        // The bar has just been shown, so its bit is taken out of the mask; otherwise this call
        // would hide it again.
        hidePanels((kOtherPanels & ~kInfoBar) | kPlayBar);
    } else {
        extInfoPanel->setVisible(true);
        extInfoPanel->setEnabled(true);
        extInfoPanel->setSelected(true);
        chNoHide();
        extInfoPanel->setUpdate();
        if (extInfoPanel->getRows() != 11) {
            extInfoPanel->setRows(11);
            extInfoPanel->setSize(new KvQGUIRelativeSize(0.05f, 0.1f, 0.9f, 0.6f));
            extInfoPanel->setFrame(false);
        }
        repaint();
    }
}

// While one of these panels is open OK does nothing here. With none of them open, it brings back a
// hidden play bar during playback if the disk is present, and otherwise opens the list guide.
void KvQSTBProxy::okKey() {
    attach(listPanel);
    if (chNoPanel->isVisible() || infoPanel->isVisible() || extInfoPanel->isVisible() ||
        (menuPanel && menuPanel->isVisible()) || listPanel->isVisible() || selectPanel || isNamedPanelVisible() ||
        (signalInfoPage && signalInfoPage->isVisible()))
        return;
    if (isVideoPlaybackActive()) {
        if (videoPanel && !videoPanel->isVisible() && settings().curUSBDevPresent() == 1) bringUpPlayBar();
        return;
    }
    listKey();
}

void KvQSTBProxy::listKey() {
    attach(listPanel);
    if (listPanel->isVisible()) {
        listHide();
        return;
    }
    // User channels count from 1 and the list view from 0: channel 5 selects index 4.
    if (KvQGUIListView* list = settings().channelListView())
        list->setDataIndex(KvQSTBTunerState::tunerState->userChannel - 1);
    listPanel->panelShow();
    showPanelNow(listPanel);
    hidePanels((kOtherPanels & ~kList) | kPlayBar);
    infoHideTimer.stop();
}

void KvQSTBProxy::epgKey() {
    attach(matrixPanel);
    if (matrixPanel->isVisible()) {
        matrixHide();
        return;
    }
    globalNotifyMessage(db().getLangItemById(kPleaseWait));
    // The information bar is not in this mask; infoHide takes it down after the grid is shown.
    hidePanels(kNamed | kPlayBar | kMenu | kChNo | kList | kSelect | kTeletext);
    if (KvQGUIListView* list = settings().channelListView())
        list->setDataIndex(KvQSTBTunerState::tunerState->userChannel - 1);
    matrixPanel->panelShow();
    if (auto* provider = getDataProvider()) provider->handleRemoteEvent(Evt::INFO_REQUEST);
    showPanelNow(matrixPanel);
    infoHide();
    infoHideTimer.stop();
}

// A second press closes the menu together with its sub-page and the play bar. Opening it disables
// the number entry, and the next digit to reach handleKeyPress enables the entry again and hides
// the menu.
void KvQSTBProxy::menuKey() {
    if (!menuPanel) return;
    if (menuPanel->isVisible()) {
        namedPanelHide();
        videoHide();
        menuHide();
        return;
    }
    hidePanels((kOtherPanels & ~kMenu) | kPlayBar);
    chNoPanel->setEnabled(false);  // the digits go to the menu
    showPanelNow(menuPanel);
    repaint();
}


void KvQSTBProxy::textKey() {
    if (!teletextLayer) return;
    if (teletextLayer->isVisible()) {
        teletextHide();
        return;
    }
    KvQSTBTeletextDecoder* ttx = settings().zvbiManager();
    if (!ttx) return;
    QString language = QStringLiteral("");
    const int pid = db().getTeletextPIDandLang(KvQSTBTunerState::tunerState->absChannel, &language);
    // The decoder is reopened only for a different PID. The check after it asks the decoder, not
    // the database: if the look-up gives 0 while the decoder still holds PID 200, the page is
    // shown.
    if (pid > 0 && pid != ttx->getPID()) ttx->openPID(pid, language.toLatin1().constData());
    if (ttx->getPID() < 1) {
        handleNotifyMessage(db().getLangItemById(kNoTeletext), 3000);
        return;
    }
    showPanelNow(teletextLayer);
    hidePanels((kOtherPanels & ~kTeletext) | kPlayBar);
    volumeHide();
}

void KvQSTBProxy::screenKey() {
    // Steps through 1, 2, 3 and back to 1: a stored 3 becomes 4 and wraps to 1, and a stored value
    // below 0 also ends at 1.
    int value = settings().curDisplayFormating() + 1;
    if (value > 3 || value < 1) value = 1;
    settings().setCurDisplayFormating(value);
    front().tunerSetDisplayFormating(this, value);
    handleNotifyMessage(db().getLangItemById(kFormatNotice + value - 1), 3000);
    db().setPropertyValue(kDisplayFormatingProperty, value, QString::number(value));
}
