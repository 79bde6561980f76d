// Standby and power: the box has no power switch of its own; standby is a state of the
// running application, kept across restarts in the "powerOnStatus" setting.
#include "KvQSTBDatabase.h"
#include "KvQSTBLiveServices.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBTunerState.h"

namespace {

KvQSTBSettingsAccess& settings() { return *KvQSTBSettingsAccess::settings; }
KvSTBControlFactory& front() { return *KvSTBControlFactory::getSTBControl(); }

// Does nothing while no information provider is set.
void updateFrontDisplay(const QString& text, int ms) {
    if (KvQSTBInfoProvider* info = settings().infoProvider()) info->updateFrontDisplay(text, ms);
}

}  // namespace

// Standby is entered in two steps. This method sets the state and sends the command with
// powerReady at 0; handlePowerDownReply sets it to 1 on success. In between, powerDown, powerUp
// and suspendCalled all return at once, so a second press cannot overlap the first.
void KvQSTBProxy::powerDown() {
    if (powerReady == 0 || standby) return;
    settings().setPinEntered(false);
    updateFrontDisplay(QStringLiteral("----"), 100);
    // Runs until a successful reply stops it, which leaves the core 30 seconds to answer.
    handleSystemFailureTimer.start(30000);
    nightlyRebootHandlerTimer.start();
    settings().setDataByName(KvQSTBSettingsAccess::PowerOnStatus, QStringLiteral("1"));
    // Kept for suspendCalled, which hands it to powerUp on waking.
    restoreChannel = KvQSTBTunerState::tunerState->absChannel;
    KvQSTBDatabase::getInstance()->tryClosingOpenConnections();
    front().tunerStoreConfigurationDatabase(this);
    subsHide();
    standby = true;
    closeEverything();
    if (signalInfoPage) signalInfoPage->hidePanel();
    attach(mutePanel);
    mutePanel->setVisible(false);
    mutePanel->setUpdate();
    mutePanel->setEnabled(false);
    attach(soundPanel);
    soundPanel->setEnabled(false);
    if (menuPanel) menuPanel->setEnabled(false);
    infoPanel->setEnabled(false);
    chNoPanel->setEnabled(false);
    attach(listPanel);
    listPanel->setEnabled(false);
    // Cleared before the command goes out, because the reply handler accepts a success only while
    // this is 0.
    powerReady = 0;
    powerDownCommandId = front().tunerPowerDownCommand(this);
}

// Returns false only when the box is not in standby or the power-down is still unanswered. A
// channel below 1 wakes the box without tuning and still returns true.
bool KvQSTBProxy::powerUp(int channel) {
    if (powerReady == 0 || !standby) return false;
    hook().parentalTimeLock();
    nightlyRebootHandlerTimer.stop();
    settings().setDataByName(KvQSTBSettingsAccess::PowerOnStatus, QStringLiteral("2"));
    KvQSTBDatabase::getInstance()->tryClosingOpenConnections();
    front().tunerStoreConfigurationDatabase(this);
    front().tunerSetLed(1);
    // The mute state was kept through standby, so its panel has to come back with the picture.
    if (muted) {
        attach(mutePanel);
        mutePanel->setVisible(true);
        mutePanel->setUpdate();
        mutePanel->setEnabled(true);
    }
    attach(soundPanel);
    soundPanel->setEnabled(true);
    infoPanel->setEnabled(true);
    chNoPanel->setEnabled(true);
    standby = false;
    if (channel < 1) return true;
    infoPanel->panelShow();
    front().tunerChangeMainScreenChannel(settings().proxyObject(), channel);
    infoHideTimer.start(guiDisplayMs());
    return true;
}

void KvQSTBProxy::suspendCalled() {
    if (powerReady == 0) return;
    if (!standby)
        powerDown();
    else
        powerUp(restoreChannel);
}

// Pads to four places and puts a P in the first if it is blank: 7 gives "P  7" and 123 gives
// "P123". 1234 fills the display and stays as it is.
QString KvQSTBProxy::frontPanelText(int number) {
    QString text = QStringLiteral("%1").arg(number, 4, 10, QLatin1Char(' '));
    if (text.startsWith(QLatin1Char(' '))) text[0] = QLatin1Char('P');
    return text;
}

// Shows the LCN instead of the user channel number when that setting is 1.
void KvQSTBProxy::chnoToFrontPanel() {
    KvQSTBTunerState& t = *KvQSTBTunerState::tunerState;
    const int number = settings().curDisplayLCN() == 1 ? t.getUserChannelLCN() : t.userChannel;
    updateFrontDisplay(frontPanelText(number), guiDisplayMs());
}
