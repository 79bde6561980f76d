#pragma once
// The panel proxy's side of the timed tasks, the parental time lock and the USB storage
// events: it answers the scheduler's and the lock's peer calls with the proxy's own
// operations (power, channel change, notices, the modal panels), serves the proxy's hooks
// for the lock, the job notices and the next task, and turns the USB events' signals
// into the proxy's calls.
//
// Install it before the proxy is built (the proxy's constructor runs the lock once); the
// video jobs go to the proxy once it exists, to `rest` before. The proxy is found through
// the settings access each time, so the object may outlive it. The scheduler is made on
// first use (the first answered channel change, the next-task question), as the GUI
// always did.
//
// GUI thread only. Owns the USB events object (Qt child); not the proxy, not `rest`.
#include <QObject>
#include <QString>

#include <functional>

#include "KvQSTBLiveServices.h"
#include "KvQSTBParentalPeer.h"
#include "KvQSTBProxyPanels.h"
#include "KvQSTBSchedulerPeer.h"

class KvQSTBProxy;
class KvQSTBScheduler;
class KvQSTBUsbEvents;

class KvQSTBProxyTasks : public QObject,
                         public KvQSTBProxyHooks,
                         public KvQSTBSchedulerPeer,
                         public KvQSTBParentalPeer {
    Q_OBJECT
public:
    static constexpr const char* kScheduleEditor = "scheduleEditPanel";
    static constexpr const char* kUsbBrowser = "KvQSTBUSBMedia";
    static constexpr int kScheduleReloadEvent = KvQSTBRemoteEvent::kScheduleReload;

    explicit KvQSTBProxyTasks(KvQSTBProxyHooks* rest = nullptr);
    ~KvQSTBProxyTasks() override;

    // Becomes the proxy's hooks and the lock's peer.
    void install();
    // The scheduler with this object as its peer (made on the first call).
    KvQSTBScheduler* scheduler();
    // Starts watching the automounter's notices for the proxy that exists now; the check is
    // the settings object's. Idempotent.
    KvQSTBUsbEvents* watchUsb();
    KvQSTBUsbEvents* usbEvents() const { return usb_; }

    // How a timer recording starts when set (tests); by default the proxy's recording
    // start (0 without a proxy).
    std::function<int(int channel, const QString& showName, unsigned int start, int duration)> recordStart;

    // KvQSTBProxyHooks
    void parentalTimeLock() override;
    void handleNotifyJobStatus(int commandId) override;
    int secsToNextTask() override;
    void videoJobCollision(int jobId) override;
    void stopVideoJob(bool stopChannelRestore) override;

    // KvQSTBSchedulerPeer
    bool powerUp() override;
    void powerDown() override;
    int requestChannelChange(int channel) override;
    int requestRecordStart(int channel, const QString& showName, unsigned int start, int duration) override;
    void showCancelOKMessage(const QString& text, const QString& okLabel, const QString& cancelLabel,
                             int timeoutMs) override;
    void reloadScheduleEditor() override;
    void tunerStoreConfigurationDatabase() override;
    int recStartGap() const override;
    int recEndGap() const override;

    // KvQSTBParentalPeer
    bool standby() const override;
    int allowTimeControl() const override;
    QString allowFromTime() const override;
    QString allowToTime() const override;
    bool pinEntered() const override;
    void setPinEntered() override;
    bool pinMatches(const QString& entry) const override;
    void showNumericPanel(const QString& helpText, const QString& icon, const QString& mask,
                          const QString& defaultText, const QString& pattern, bool hidden, int okAction,
                          int backAction, int timeoutMs) override;
    void handleNotifyMessage(const QString& text, int ms) override;

private:
    // The USB events' answers, on the proxy of the moment.
    void usbNotice(const QString& text, int ms);
    void usbMediaSelect();
    void usbSelectHide();
    void usbMenuDataMiner();
    void usbNamedPanelHide();

    KvQSTBProxyHooks* rest_;
    KvQSTBUsbEvents* usb_ = nullptr;
};
