#pragma once
// The calls the control front, the channel-selection state and the panel proxy make on
// the settings object: its stored settings (cur... values), the application-wide state
// it holds, the publishing of a changed setting, and the ways out of the application.
// KvQSTBSystemAccess implements this over the settings object and registers itself in
// `settings` while it lives; the product's wiring (KvQSTBWiring) makes it. Tests register
// a double.
//
// GUI thread only. The pointers handed out are not owned by the caller.
#include <QString>

#include <string>

class KvQSTBProxy;
class QObject;
class KvQShapeCanvas;
class KvQShapeComponent;
class KvQGUIListView;
class KvQDataProviderInterface;
class KvQSTBSubtitleDecoder;
class KvQSTBTeletextDecoder;
class KvQSTBInfoProvider;

class KvQSTBSettingsAccess {
public:
    static KvQSTBSettingsAccess* settings;  // null until the settings object exists

    // Keys of the settings that the control layer publishes.
    static constexpr const char* PowerOnStatus = "powerOnStatus";
    static constexpr const char* VolumeLevel = "volumeLevel";
    static constexpr const char* UserChannelNo = "userChannelNo";
    static constexpr const char* AudioOutput = "audioOutput";

    virtual ~KvQSTBSettingsAccess() = default;

    // The Qt event type of the core's replies, stored by the control front.
    virtual int replyEventType() const = 0;
    virtual void setReplyEventType(int type) = 0;
    virtual KvQSTBProxy* proxy() const = 0;
    // The proxy as the QObject that commands name as their sender.
    virtual QObject* proxyObject() const = 0;
    virtual void setProxy(KvQSTBProxy* proxy, QObject* asObject) = 0;
    virtual KvQShapeCanvas* canvas() const = 0;
    // The TV application's root component (inside the interface-size frame); null
    // before the start-up made it.
    virtual KvQShapeComponent* guiRoot() const = 0;

    // Stored settings as value indexes (the "-debug" level for debugLevel).
    virtual int debugLevel() const = 0;
    virtual int curInitialScan() const = 0;
    virtual int curPowerOnStatus() const = 0;
    virtual QString curPrefProviderName() const = 0;
    virtual int curVolumeLevel() const = 0;
    virtual int curAudioDelay() const = 0;
    virtual int curScreenRatio() const = 0;
    virtual int curDisplayFormating() const = 0;
    virtual int curAnalogOutType() const = 0;
    virtual int curScartWSS() const = 0;
    virtual int curAntennaPower() const = 0;
    virtual int curGuiDiplayTime() const = 0;
    virtual int curDisplayLCN() const = 0;
    virtual int curUserChannelNo() const = 0;
    virtual int curUSBDevPresent() const = 0;
    virtual int curAudioOutput() const = 0;
    virtual void setCurOutputResolution(int value) = 0;
    // The mounted USB storage's file system can be written.
    virtual bool usbWritable() const = 0;
    // 1 usable, 2 smaller than 1 GiB, 3 too little free space, 4 no storage; with the
    // flag, leftover time-shift files are removed before the free space is judged.
    virtual int isUSBMediaUsable(bool removeTimeShiftFiles) = 0;

    // Application-wide state.
    virtual void setPinEntered(bool entered) = 0;
    virtual void setScartOn(bool on) = 0;
    virtual bool scartOn() const = 0;
    virtual void setMuted(int muted) = 0;
    virtual void setCurDisplayFormating(int value) = 0;
    virtual KvQSTBSubtitleDecoder* subManager() const = 0;
    virtual KvQSTBTeletextDecoder* zvbiManager() const = 0;
    virtual KvQSTBInfoProvider* infoProvider() const = 0;
    virtual KvQDataProviderInterface* chNoProvider() const = 0;
    virtual KvQGUIListView* channelListView() const = 0;

    // Publishes a setting's new value; the settings object caches, applies and stores it
    // before this returns.
    virtual void setDataByName(const std::string& name, const QString& value) = 0;
    // Publishes the user channel a zap makes current, as setDataByName does, but the
    // settings object may write it to the database only after the current event (the
    // zap's ShowChannel goes out first).
    virtual void publishUserChannelNo(int number) { setDataByName(UserChannelNo, QString::number(number)); }

    // Ends the event loop with the code after the current event; the caller goes on.
    virtual void systemExit(int code) = 0;
    // Ends the event loop with 2 and has the box rebooted.
    virtual void systemReboot() = 0;
    virtual void flashSync() = 0;
    virtual int smartUSBMount() = 0;
};
