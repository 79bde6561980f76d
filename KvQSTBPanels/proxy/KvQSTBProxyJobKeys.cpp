// The recording and time-shift keys: from live television they open a play bar, which
// starts the job; while a play bar exists they meet its job instead. The keys post no
// core command themselves.
#include <chrono>

#include "KvQSTBDatabase.h"
#include "KvQSTBLangItems.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBTunerState.h"
#include "KvSTBControlFactory.h"
#include "clock/clock.h"

namespace {

using namespace KvQSTBLangItem;

KvQSTBSettingsAccess& settings() { return *KvQSTBSettingsAccess::settings; }
QString text(int item) { return KvQSTBDatabase::getInstance()->getLangItemById(item); }

constexpr int kClockNotSet = 213;
constexpr int kNoticeMs = 3000;
// Seconds since 1970 below which the clock has not been set from the broadcast yet.
constexpr int64_t kClockSetSecs = 86000;

int64_t wallSecs() {
    return std::chrono::duration_cast<std::chrono::seconds>(stb::clock::boxClock().wall().time_since_epoch()).count();
}

}  // namespace

QString KvQSTBProxy::videoJobRequest(int key, int absChannel) {
    const QChar sep(0x0C);
    const QString channel = QString::number(absChannel);
    if (key == DIKS_RECORD_KEY) return QStringLiteral("videoPanelRecord") + sep + sep + channel + sep + '0' + sep + '0';
    const QString kind = key == DIKS_PLAYPAUSE_KEY ? QStringLiteral("TimeshiftPause") : QStringLiteral("Timeshift");
    return QStringLiteral("videoPanel") + kind + sep + sep + channel;
}

int KvQSTBProxy::usbRefusal(bool timeShift) {
    if (settings().curUSBDevPresent() != 1) return kNoDisk;
    const int usable = settings().isUSBMediaUsable(timeShift);
    // Read-only whatever the space check gave.
    if (!settings().usbWritable()) return kDiskReadOnly;
    switch (usable) {
    case 1:
        return 0;
    case 2:
        return kDiskTooSmall;
    case 3:
        return kDiskTooFull;
    default:
        return kNoDisk;
    }
}

void KvQSTBProxy::videoJobKey(int key) {
    if (wallSecs() < kClockSetSecs) {
        handleNotifyMessage(text(kClockNotSet), kNoticeMs);
        return;
    }
    const bool usbPresent = settings().curUSBDevPresent() == 1;
    if (videoPanel) {
        if (videoPanel->isVisible() && key != DIKS_PLAYPAUSE_KEY) {
            hook().videoJobCollision(key);
            videoHide();
        } else if (usbPresent) {
            hook().videoJobCollision(key);
        } else {
            handleNotifyMessage(text(kNoDisk), kNoticeMs);
        }
        return;
    }
    if (!usbPresent) {
        handleNotifyMessage(text(kNoDisk), kNoticeMs);
        return;
    }
    const QString request = videoJobRequest(key, KvQSTBTunerState::tunerState->absChannel);
    // A time-shift may use the room of the leftovers of earlier ones.
    if (const int refusal = usbRefusal(key != DIKS_RECORD_KEY)) {
        handleNotifyMessage(text(refusal), kNoticeMs);
        return;
    }

    globalNotifyMessage(text(kPleaseWait));
    KvQSTBNamedComponent* panel = panelMaker ? panelMaker->getPanel(request) : nullptr;
    KvQSTBProxy* owner = settings().proxy() ? settings().proxy() : this;
    if (!panel) {  // no play bar, so no job: said as for a job that did not start
        notifyHide();
        owner->handleSysMessage(text(kJobStopped));
        return;
    }
    videoPanel = panel;
    hidePanels(kOtherPanels);
    addItem(panel);
    panel->setVisible(true);
    panel->setEnabled(true);
    notifyHide();

    if (videoJobIdOf(panel) < 1) {
        owner->handleSysMessage(text(kJobStopped));
        hook().stopVideoJob(false);
    }
}

void KvQSTBProxy::stopKey() {
    notifyHide();
    // Closing the play bar alone would leave its job running on the core, with nothing
    // left on screen to end it: the job is stopped first, as any caller that ends one does.
    const int job = videoPanel ? videoJobIdOf(videoPanel) : 0;
    if (job > 0) KvSTBControlFactory::getSTBControl()->tunerStopVideoJob(this, job);
    hook().stopVideoJob(false);
}
