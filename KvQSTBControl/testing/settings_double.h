/*
 * Keeps each setting in a public field that a test sets beforehand or reads afterwards; the
 * getters return the field unchanged. Values written by name are logged in order, and three of
 * those names also update the field behind a getter, so code under test reads back what it wrote.
 * Exit, reboot and flash sync requests are only recorded. The fields are not locked, so use from
 * several threads needs care by the caller.
 */
#pragma once
// A settings object for the control layer's tests: plain fields behind the settings
// calls, with what was published and how the application was asked to end recorded.
// Registers itself as KvQSTBSettingsAccess::settings while it lives.
#include <QString>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "KvQSTBSettingsAccess.h"

namespace stb::test {

class SettingsDouble : public KvQSTBSettingsAccess {
public:
    // The newest instance takes over the registration; an earlier one is not put back when it
    // goes.
    SettingsDouble() { settings = this; }
    ~SettingsDouble() override {
        // Clears the pointer only if it is still this object, so destroying an older double leaves
        // a newer one registered.
        if (settings == this) settings = nullptr;
    }

    int replyEventType() const override { return replyType; }
    void setReplyEventType(int type) override { replyType = type; }
    KvQSTBProxy* proxy() const override { return proxyPtr; }
    QObject* proxyObject() const override { return proxyObj; }
    void setProxy(KvQSTBProxy* p, QObject* o) override {
        proxyPtr = p;
        proxyObj = o;
    }
    KvQShapeCanvas* canvas() const override { return canvasPtr; }
    KvQShapeComponent* guiRoot() const override { return root; }
    int debugLevel() const override { return debug; }
    int curInitialScan() const override { return initialScan; }
    int curPowerOnStatus() const override { return powerOnStatus; }
    QString curPrefProviderName() const override { return prefProvider; }
    int curVolumeLevel() const override { return volumeLevel; }
    int curAudioDelay() const override { return audioDelay; }
    int curScreenRatio() const override { return screenRatio; }
    int curDisplayFormating() const override { return displayFormating; }
    int curAnalogOutType() const override { return analogOutType; }
    int curScartWSS() const override { return scartWSS; }
    int curAntennaPower() const override { return antennaPower; }
    int curGuiDiplayTime() const override { return guiDisplayTime; }
    int curDisplayLCN() const override { return displayLCN; }
    int curUserChannelNo() const override { return userChannelNo; }
    int curUSBDevPresent() const override { return usbPresent; }
    int curAudioOutput() const override { return audioOutput; }
    // The class has no getter for this value; a test reads outputResolution itself.
    void setCurOutputResolution(int v) override { outputResolution = v; }
    bool usbWritable() const override { return writable; }
    // Notes the flag and answers with the preset value; no file is touched, even when removal is
    // asked for.
    int isUSBMediaUsable(bool removeTimeShiftFiles) override {
        usableChecks.push_back(removeTimeShiftFiles);
        return usable;
    }
    void setPinEntered(bool e) override { pinEntered = e; }
    void setScartOn(bool on) override { scartOnFlag = on; }
    bool scartOn() const override { return scartOnFlag; }
    void setMuted(int m) override { mutedFlag = m; }
    // Writes the field directly, so unlike a change made by name it leaves no entry in published.
    void setCurDisplayFormating(int v) override { displayFormating = v; }
    KvQSTBSubtitleDecoder* subManager() const override { return sub; }
    KvQSTBTeletextDecoder* zvbiManager() const override { return ttx; }
    KvQSTBInfoProvider* infoProvider() const override { return info; }
    KvQDataProviderInterface* chNoProvider() const override { return chNo; }
    KvQGUIListView* channelListView() const override { return listView; }
    // published keeps every write in order, values only the latest per name: volume 10 and then 20
    // gives two entries in published and 20 in values.
    void setDataByName(const std::string& name, const QString& value) override {
        published.emplace_back(name, value);
        values[name] = value;
        // These three names are mirrored into their fields; a write under another name changes no
        // getter's answer. toInt gives 0 for text that is not a number.
        if (name == VolumeLevel) volumeLevel = value.toInt();
        if (name == UserChannelNo) userChannelNo = value.toInt();
        if (name == PowerOnStatus) powerOnStatus = value.toInt();
    }
    // Returns to the caller, unlike a real exit, so the code after the call still runs in a test.
    // Each code is kept in call order.
    void systemExit(int code) override { exits.push_back(code); }
    void systemReboot() override { ++reboots; }
    void flashSync() override { ++syncs; }
    int smartUSBMount() override { return usbMountResult; }
    int usbMountResult = 0;  // what the USB check answers

    int replyType = 1000;
    // Set as a pair through setProxy, and null until then.
    KvQSTBProxy* proxyPtr = nullptr;
    QObject* proxyObj = nullptr;
    KvQShapeCanvas* canvasPtr = nullptr;
    KvQShapeComponent* root = nullptr;
    // Starting values for a test that sets nothing. usbPresent is independent of writable and
    // usable below: it starts at 0 while they start at true and 1, and changing one does not
    // adjust the others.
    int debug = 0, initialScan = 0, powerOnStatus = 2, volumeLevel = 50, audioDelay = 0, screenRatio = 1,
        displayFormating = 1, analogOutType = 1, scartWSS = 1, antennaPower = 1, guiDisplayTime = 0, displayLCN = 0,
        userChannelNo = 1, usbPresent = 0, outputResolution = 0, audioOutput = 1;
    QString prefProvider;
    bool pinEntered = true, scartOnFlag = false;
    bool writable = true;
    int usable = 1;                  // what the storage check answers
    std::vector<bool> usableChecks;  // its flag, per check
    int mutedFlag = 0;
    // Borrowed pointers: the getters hand them out as they are, null included, and the destructor
    // deletes none of them, so whoever sets one keeps ownership.
    KvQSTBSubtitleDecoder* sub = nullptr;
    KvQSTBTeletextDecoder* ttx = nullptr;
    KvQSTBInfoProvider* info = nullptr;
    KvQDataProviderInterface* chNo = nullptr;
    KvQGUIListView* listView = nullptr;
    std::vector<std::pair<std::string, QString>> published;
    std::map<std::string, QString> values;
    std::vector<int> exits;
    int reboots = 0, syncs = 0;
};

}  // namespace stb::test
