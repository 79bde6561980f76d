/*
 * Passes calls between the proxy and its helpers: scheduler, parental lock and USB events ask
 * here, and the request goes on to the proxy found at that moment. With no proxy, commands are
 * dropped and questions get a neutral answer such as 0, false or standby; only the two video job
 * hooks then go to the fallback. The viewer's answers in the modal panels do not return through
 * this object, as those panels are connected straight to the scheduler or the lock. install()
 * comes first, while the scheduler and the USB watch are attached only when asked for.
 */
#include "KvQSTBProxyTasks.h"

#include "KvQApplication.h"
#include "KvQSTBParentalControl.h"
#include "KvQSTBPin.h"
#include "KvQSTBProxy.h"
#include "KvQSTBScheduler.h"
#include "KvQSTBSettingsAccess.h"
#include "KvQSTBSystem.h"
#include "KvQSTBUsbEvents.h"
#include "KvSTBControlFactory.h"
#include "messagePanel/KvQSTBMessagePanel.h"
#include "numericPanel/KvQNumericPanel.h"

namespace {

// Null while there are no settings or they have no proxy yet, so each caller tests the result.
// Keep it uncached, since the proxy can come and go during this object's life.
KvQSTBProxy* proxy() { return KvQSTBSettingsAccess::settings ? KvQSTBSettingsAccess::settings->proxy() : nullptr; }
KvQSTBSystem& system() { return KvQSTBSystem::current(); }
KvQSTBProxyHooks& none() {
    static KvQSTBProxyHooks hooks;
    return hooks;
}

}  // namespace

// rest_ is never null thanks to the shared default hooks, so the video job calls use it without a
// test.
KvQSTBProxyTasks::KvQSTBProxyTasks(KvQSTBProxyHooks* rest) : rest_(rest ? rest : &none()) {}

KvQSTBProxyTasks::~KvQSTBProxyTasks() {
    // Hooks that someone else has installed since then are left alone.
    if (KvQSTBProxy::hooks == this) KvQSTBProxy::hooks = nullptr;
    // Reads the pointer itself instead of calling getTaskScheduler(), which would make a scheduler
    // just to detach from it. Without this step the scheduler would keep a peer that no longer
    // exists.
    if (KvQSTBScheduler::singelton) KvQSTBScheduler::singelton->setPeer(nullptr);
    if (KvQSTBParentalControl::singelton) KvQSTBParentalControl::singelton->setPeer(nullptr);
}

void KvQSTBProxyTasks::install() {
    KvQSTBProxy::hooks = this;
    KvQSTBParentalControl::getInstance()->setPeer(this);
}

KvQSTBScheduler* KvQSTBProxyTasks::scheduler() {
    KvQSTBScheduler* s = KvQSTBScheduler::getTaskScheduler();
    // Set on every call, so the scheduler answers to this object even if its peer was changed in
    // between.
    s->setPeer(this);
    return s;
}

KvQSTBUsbEvents* KvQSTBProxyTasks::watchUsb() {
    // A second round of connections would deliver each USB notice twice.
    if (usb_) return usb_;
    usb_ = new KvQSTBUsbEvents(this);
    // The settings are looked up when the check runs, not when it is set, so it gives 0 once they
    // are gone.
    usb_->setCheck([] { return KvQSTBSettingsAccess::settings ? KvQSTBSettingsAccess::settings->smartUSBMount() : 0; });
    connect(usb_, &KvQSTBUsbEvents::handleNotifyMessage, this, &KvQSTBProxyTasks::usbNotice);
    connect(usb_, &KvQSTBUsbEvents::showMediaSelectPanel, this, &KvQSTBProxyTasks::usbMediaSelect);
    connect(usb_, &KvQSTBUsbEvents::selectHide, this, &KvQSTBProxyTasks::usbSelectHide);
    connect(usb_, &KvQSTBUsbEvents::menuDataMiner, this, &KvQSTBProxyTasks::usbMenuDataMiner);
    connect(usb_, &KvQSTBUsbEvents::namedPanelHide, this, &KvQSTBProxyTasks::usbNamedPanelHide);
    return usb_;
}

// The proxy's hooks.

void KvQSTBProxyTasks::parentalTimeLock() {
    KvQSTBParentalControl* lock = KvQSTBParentalControl::getInstance();
    // The peer must be in place before the lock runs, because the lock asks it for standby, times
    // and PIN.
    lock->setPeer(this);
    lock->parentalTimeLock();
}

void KvQSTBProxyTasks::handleNotifyJobStatus(int commandId) { scheduler()->handleNotifyJobStatus(commandId); }

int KvQSTBProxyTasks::secsToNextTask() { return scheduler()->secsToNextTask(); }

// The proxy's own job handling answers collisions and stops once it exists.
void KvQSTBProxyTasks::videoJobCollision(int jobId) {
    if (KvQSTBProxy* p = proxy())
        p->videoJobCollision(jobId);
    else
        rest_->videoJobCollision(jobId);
}

void KvQSTBProxyTasks::stopVideoJob(bool stopChannelRestore) {
    if (KvQSTBProxy* p = proxy())
        p->stopVideoJob(stopChannelRestore);
    else
        rest_->stopVideoJob(stopChannelRestore);
}

// The scheduler's peer.

bool KvQSTBProxyTasks::powerUp() {
    KvQSTBProxy* p = proxy();
    return p && p->powerUp(0);
}

void KvQSTBProxyTasks::powerDown() {
    if (KvQSTBProxy* p = proxy()) p->powerDown();
}

int KvQSTBProxyTasks::requestChannelChange(int channel) {
    KvQSTBProxy* p = proxy();
    return p ? p->requestChannelChange(channel) : 0;
}

int KvQSTBProxyTasks::requestRecordStart(int channel, const QString& showName, unsigned int start, int duration) {
    // A set function takes precedence and works without a proxy.
    if (recordStart) return recordStart(channel, showName, start, duration);
    KvQSTBProxy* p = proxy();
    return p ? p->requestRecordStart(channel, showName, start, duration) : 0;
}

void KvQSTBProxyTasks::showCancelOKMessage(const QString& text, const QString& okLabel, const QString& cancelLabel,
                                           int timeoutMs) {
    KvQSTBMessagePanel* panel = KvQApplication::getMessagePanel();
    // One answer only: the panel disconnects the scheduler after it.
    panel->actionListener(scheduler(), SLOT(userReturn(int)));
    panel->showCancelOKMessage(text, 1, okLabel, 2, 2, cancelLabel, timeoutMs, 1);
}

void KvQSTBProxyTasks::reloadScheduleEditor() {
    KvQSTBProxy* p = proxy();
    KvQSTBNamedComponent* panel = p ? p->namedPanel : nullptr;
    // The name only has to contain the word, so a panel name with further text still matches. A
    // hidden editor is not reloaded.
    if (!panel || !panel->isVisible() || !panel->getName().contains(QLatin1String(kScheduleEditor))) return;
    if (KvQDataProviderInterface* dp = panel->getDataProvider()) dp->handleRemoteEvent(kScheduleReloadEvent);
}

void KvQSTBProxyTasks::tunerStoreConfigurationDatabase() {
    KvSTBControlFactory* front = KvSTBControlFactory::getSTBControl();
    if (front && proxy()) front->tunerStoreConfigurationDatabase(proxy());
}

int KvQSTBProxyTasks::recStartGap() const { return system().curRecStartGap; }
int KvQSTBProxyTasks::recEndGap() const { return system().curRecEndGap; }

// The parental lock's peer.

bool KvQSTBProxyTasks::standby() const {
    KvQSTBProxy* p = proxy();
    // Without a proxy the box counts as being in standby.
    return !p || p->standby;
}

int KvQSTBProxyTasks::allowTimeControl() const { return system().curAllowTimeControl; }
QString KvQSTBProxyTasks::allowFromTime() const { return system().curAllowFromTime; }
QString KvQSTBProxyTasks::allowToTime() const { return system().curAllowToTime; }
bool KvQSTBProxyTasks::pinEntered() const { return system().pinEntered; }

void KvQSTBProxyTasks::setPinEntered() {
    // The flag is kept in two places and both must be set; pinEntered() above reads the system's
    // copy.
    system().pinEntered = true;
    if (KvQSTBSettingsAccess::settings) KvQSTBSettingsAccess::settings->setPinEntered(true);
}

bool KvQSTBProxyTasks::pinMatches(const QString& entry) const { return KvQSTBPin::check(entry); }

void KvQSTBProxyTasks::showNumericPanel(const QString& helpText, const QString& icon, const QString& mask,
                                        const QString& defaultText, const QString& pattern, bool hidden,
                                        int okAction, int backAction, int timeoutMs) {
    KvQNumericPanel* panel = KvQApplication::getNumericPanel();
    // The listener is connected before the panel appears, so the entry reaches the lock's
    // passwordInput.
    panel->actionListener(KvQSTBParentalControl::getInstance(), SLOT(passwordInput(QString, int)));
    panel->showNumericPanel(helpText, icon, mask, defaultText, pattern, hidden, okAction, backAction, timeoutMs);
}

void KvQSTBProxyTasks::handleNotifyMessage(const QString& text, int ms) {
    if (KvQSTBProxy* p = proxy()) p->handleNotifyMessage(text, ms);
}

// The USB events.

void KvQSTBProxyTasks::usbNotice(const QString& text, int ms) { handleNotifyMessage(text, ms); }

void KvQSTBProxyTasks::usbMediaSelect() {
    if (KvQSTBProxy* p = proxy()) p->showMediaSelectPanel();
}

void KvQSTBProxyTasks::usbSelectHide() {
    KvQSTBProxy* p = proxy();
    // Closes only the media select panel; a list of another kind that the viewer has opened
    // meanwhile stays.
    if (p && p->selectPanel && p->selectPanel->listKind() == KvQSTBUsbEvents::kMediaSelectKind) p->selectHide();
}

void KvQSTBProxyTasks::usbMenuDataMiner() {
    KvQSTBProxy* p = proxy();
    // Only a visible menu gathers its data again.
    if (!p || !p->menuPanel || !p->menuPanel->isVisible()) return;
    if (KvQDataProviderInterface* dp = p->menuPanel->getDataProvider()) dp->dataMiner();
}

void KvQSTBProxyTasks::usbNamedPanelHide() {
    KvQSTBProxy* p = proxy();
    // Here the whole name must match, unlike the schedule editor above.
    if (p && p->namedPanel && p->namedPanel->getName() == QLatin1String(kUsbBrowser)) p->namedPanelHide();
}
