#pragma once
// The settings object as the control front, the channel-selection state and the panel
// proxy see it: KvQSTBSettingsAccess over a KvQSTBSystem, and the settings object's
// requests to the control front (its tuner... signals) connected to the front.
//
// It is also what the GUI framework needs of the settings object (KvQGUISettingsHooks:
// the stored OSD transparency, the way out), which the product's wiring registers.
//
// GUI thread only. The adapter owns neither object; it registers itself as
// KvQSTBSettingsAccess::settings while it lives.
#include "KvQGUIHost.h"
#include "KvQSTBSettingsAccess.h"

class KvQSTBSystem;
class KvSTBControlFactory;

class KvQSTBSystemAccess : public KvQSTBSettingsAccess, public KvQGUISettingsHooks {
public:
    explicit KvQSTBSystemAccess(KvQSTBSystem& system);
    ~KvQSTBSystemAccess() override;

    // Connects the settings object's command signals to the front (direct connections,
    // with the settings object as the sender of each command, so that the replies come
    // back to it). Call once the front exists; again after a new front.
    void connectFront(KvSTBControlFactory* front);

    KvQSTBSystem& system() const { return sys; }

    int replyEventType() const override;
    void setReplyEventType(int type) override;
    KvQSTBProxy* proxy() const override { return proxyPtr; }
    QObject* proxyObject() const override;
    void setProxy(KvQSTBProxy* proxy, QObject* asObject) override;
    KvQShapeCanvas* canvas() const override;
    KvQShapeComponent* guiRoot() const override;

    int debugLevel() const override;
    int curInitialScan() const override;
    int curPowerOnStatus() const override;
    QString curPrefProviderName() const override;
    int curVolumeLevel() const override;
    int curAudioDelay() const override;
    int curScreenRatio() const override;
    int curDisplayFormating() const override;
    int curAnalogOutType() const override;
    int curScartWSS() const override;
    int curAntennaPower() const override;
    int curGuiDiplayTime() const override;
    int curDisplayLCN() const override;
    int curUserChannelNo() const override;
    int curUSBDevPresent() const override;
    int curAudioOutput() const override;
    void setCurOutputResolution(int value) override;
    bool usbWritable() const override;
    int isUSBMediaUsable(bool removeTimeShiftFiles) override;

    void setPinEntered(bool entered) override;
    void setScartOn(bool on) override;
    bool scartOn() const override;
    void setMuted(int muted) override;
    void setCurDisplayFormating(int value) override;
    KvQSTBSubtitleDecoder* subManager() const override;
    KvQSTBTeletextDecoder* zvbiManager() const override;
    KvQSTBInfoProvider* infoProvider() const override;
    KvQDataProviderInterface* chNoProvider() const override;
    KvQGUIListView* channelListView() const override;

    void setDataByName(const std::string& name, const QString& value) override;
    void publishUserChannelNo(int number) override;

    void systemExit(int code) override;  // both interfaces' way out
    int osdTransparency() override;
    void systemReboot() override;
    void flashSync() override;
    int smartUSBMount() override;

private:
    KvQSTBSystem& sys;
    KvQSTBProxy* proxyPtr = nullptr;
};
