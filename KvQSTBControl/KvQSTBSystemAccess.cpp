// The settings object behind the control layer's settings calls, and its command
// signals on the control front.
#include "KvQSTBSystemAccess.h"

#include "KvQGUIListView.h"
#include "KvQSTBLiveServices.h"
#include "KvQSTBSystem.h"
#include "KvQShapeCanvas.h"
#include "KvSTBControlFactory.h"
#include "ormelStbShowChannelData.h"

// Lets the control layer read and change the settings object through an abstract interface, and
// carries that object's commands to the control front. Construction publishes the adapter in the
// static settings pointer, where a later adapter replaces an earlier one. Values are not copied:
// getters and setters work on the settings object's fields at the time of the call, while
// publishing, exit, reboot and storage calls are forwarded to its methods. Commands run the other
// way, from the settings object's signals to the front, once connectFront has been called.
KvQSTBSystemAccess::KvQSTBSystemAccess(KvQSTBSystem& system) : sys(system) { settings = this; }

// Clears the pointer only if it still names this adapter, so destroying an older one does not
// unregister its successor.
KvQSTBSystemAccess::~KvQSTBSystemAccess() {
    if (settings == this) settings = nullptr;
}

// Each call adds a full new set of connections. Calling it twice with the same front would run
// every command twice, and an earlier front that is still alive goes on receiving commands beside
// the new one. A null front connects nothing.
void KvQSTBSystemAccess::connectFront(KvSTBControlFactory* front) {
    if (!front) return;
    KvQSTBSystem* s = &sys;
    // The front is the context: the connections end with it.
    QObject::connect(s, &KvQSTBSystem::tunerSetOpacity, front, [front](int v) { front->tunerSetOpacity(v); });
    // The lambda holds a bare pointer to the front. Passing the front as context as well makes Qt
    // drop the connection when the front is destroyed, so the pointer is not used after that.
    QObject::connect(s, &KvQSTBSystem::tunerAntennaPower, front, [front](int v) { front->tunerAntennaPower(v); });
    // The object pointer in this and the following commands is passed on unchanged, since it tells
    // the front where to send the reply.
    QObject::connect(s, &KvQSTBSystem::tunerSetAudioChannel, front,
                     [front](QObject* o, int v) { front->tunerSetAudioChannel(o, v); });
    QObject::connect(s, &KvQSTBSystem::tunerSetDisplayFormating, front,
                     [front](QObject* o, int v) { front->tunerSetDisplayFormating(o, v); });
    QObject::connect(s, &KvQSTBSystem::tunerSetAudioDelay, front,
                     [front](QObject* o, int v) { front->tunerSetAudioDelay(o, v); });
    // Ratio and resolution travel in one command, so the front receives them together and not as
    // two separate changes.
    QObject::connect(s, &KvQSTBSystem::tunerSetAspectRatio, front,
                     [front](QObject* o, int ratio, int res) { front->tunerSetAspectRatio(o, ratio, res); });
    QObject::connect(s, &KvQSTBSystem::tunerSetResolution, front,
                     [front](QObject* o, int v) { front->tunerSetResolution(o, v); });
    QObject::connect(s, &KvQSTBSystem::tunerSetAnalogOutput, front,
                     [front](QObject* o, int v) { front->tunerSetAnalogOutput(o, v); });
    QObject::connect(s, &KvQSTBSystem::tunerSetScartWSS, front,
                     [front](QObject* o, int v) { front->tunerSetScartWSS(o, v); });
    QObject::connect(s, &KvQSTBSystem::tunerStoreConfigurationDatabase, front,
                     [front](QObject* o) { front->tunerStoreConfigurationDatabase(o); });
    QObject::connect(s, &KvQSTBSystem::tunerRestoreFactorySettings, front,
                     [front](QObject* o) { front->tunerRestoreFactorySettings(o); });
    QObject::connect(s, &KvQSTBSystem::tunerChangeMainScreenChannel, front,
                     [front](QObject* o, int v) { front->tunerChangeMainScreenChannel(o, v); });
    QObject::connect(s, &KvQSTBSystem::tunerRecheckAudioPID, front,
                     [front](QObject* o, int v) { front->tunerRecheckAudioPID(o, v); });
    // Gives the record itself back, not a copy, so the emitter must not use it after this signal.
    QObject::connect(s, &KvQSTBSystem::releaseDataObj, front,
                     [front](COrmelStbShowChannelData* r) { front->releaseDataObj(r); });
}

int KvQSTBSystemAccess::replyEventType() const { return sys.replyEventType; }
// Stored in the settings object, not in the adapter, so the number outlives this adapter and a
// later one reads the same value.
void KvQSTBSystemAccess::setReplyEventType(int type) { sys.replyEventType = type; }
QObject* KvQSTBSystemAccess::proxyObject() const { return sys.proxy; }
// Keeps two views of one proxy: the interface pointer here, returned by proxy(), and the QObject
// in the settings object, returned by proxyObject(). Set or clear both through this call; writing
// sys.proxy directly would leave proxy() on the old object. Neither pointer is owned.
void KvQSTBSystemAccess::setProxy(KvQSTBProxy* p, QObject* asObject) {
    proxyPtr = p;
    sys.proxy = asObject;
}
// Gives null when no canvas is set or when the widget is of another class, so callers must check
// the result. The same holds for guiRoot.
KvQShapeCanvas* KvQSTBSystemAccess::canvas() const { return dynamic_cast<KvQShapeCanvas*>(sys.canvas); }
KvQShapeComponent* KvQSTBSystemAccess::guiRoot() const { return dynamic_cast<KvQShapeComponent*>(sys.guiRoot); }

// These getters read the field on each call, so they show a newly loaded or changed setting at
// once. Before class_db_init they return the initial values, for example 0 for the volume.
int KvQSTBSystemAccess::debugLevel() const { return sys.debugLevel; }
int KvQSTBSystemAccess::curInitialScan() const { return sys.curInitialScan; }
int KvQSTBSystemAccess::curPowerOnStatus() const { return sys.curPowerOnStatus; }
QString KvQSTBSystemAccess::curPrefProviderName() const { return sys.curPrefProviderName; }
int KvQSTBSystemAccess::curVolumeLevel() const { return sys.curVolumeLevel; }
int KvQSTBSystemAccess::curAudioDelay() const { return sys.curAudioDelay; }
int KvQSTBSystemAccess::curScreenRatio() const { return sys.curScreenRatio; }
int KvQSTBSystemAccess::curDisplayFormating() const { return sys.curDisplayFormating; }
int KvQSTBSystemAccess::curAnalogOutType() const { return sys.curAnalogOutType; }
int KvQSTBSystemAccess::curScartWSS() const { return sys.curScartWSS; }
int KvQSTBSystemAccess::curAntennaPower() const { return sys.curAntennaPower; }
int KvQSTBSystemAccess::curGuiDiplayTime() const { return sys.curGuiDiplayTime; }
int KvQSTBSystemAccess::curDisplayLCN() const { return sys.curDisplayLCN; }
int KvQSTBSystemAccess::curUserChannelNo() const { return sys.curUserChannelNo; }
int KvQSTBSystemAccess::curUSBDevPresent() const { return sys.curUSBDevPresent; }
int KvQSTBSystemAccess::curAudioOutput() const { return sys.curAudioOutput; }
// Changes the cached number only: nothing is published, stored or sent to the front. Use
// setDataByName when the change has to take effect as a setting.
void KvQSTBSystemAccess::setCurOutputResolution(int value) { sys.curOutputResolution = value; }
bool KvQSTBSystemAccess::usbWritable() const { return sys.usbWritable; }
int KvQSTBSystemAccess::isUSBMediaUsable(bool removeTimeShiftFiles) { return sys.isUSBMediaUsable(removeTimeShiftFiles); }

void KvQSTBSystemAccess::setPinEntered(bool entered) { sys.pinEntered = entered; }
void KvQSTBSystemAccess::setScartOn(bool on) { sys.scartOn = on; }
bool KvQSTBSystemAccess::scartOn() const { return sys.scartOn; }
void KvQSTBSystemAccess::setMuted(int muted) { sys.muted = muted; }
// Like setCurOutputResolution, this corrects the cache without emitting tunerSetDisplayFormating.
void KvQSTBSystemAccess::setCurDisplayFormating(int value) { sys.curDisplayFormating = value; }

// The presentation's objects are set on the settings object as QObjects; their control
// interfaces are found from them.
KvQSTBSubtitleDecoder* KvQSTBSystemAccess::subManager() const {
    // A dynamic_cast can cross from the QObject part of an object to an interface it also
    // implements. The result is null if the field is unset or the object lacks that interface, and
    // the lookup is repeated on each call, so a replaced object is picked up.
    return dynamic_cast<KvQSTBSubtitleDecoder*>(sys.subManager);
}
KvQSTBTeletextDecoder* KvQSTBSystemAccess::zvbiManager() const {
    return dynamic_cast<KvQSTBTeletextDecoder*>(sys.zvbiManager);
}
KvQSTBInfoProvider* KvQSTBSystemAccess::infoProvider() const {
    return dynamic_cast<KvQSTBInfoProvider*>(sys.infoProvider);
}
KvQDataProviderInterface* KvQSTBSystemAccess::chNoProvider() const {
    return dynamic_cast<KvQDataProviderInterface*>(sys.chNoProvider);
}
KvQGUIListView* KvQSTBSystemAccess::channelListView() const {
    return dynamic_cast<KvQGUIListView*>(sys.channelListView);
}

// Publishes through the settings object as provider, so its own listener hears the change as well
// as the other listeners to that name.
void KvQSTBSystemAccess::setDataByName(const std::string& name, const QString& value) {
    sys.setDataByName(name, value);
}

// Use this for channel changes instead of setDataByName with the channel's key, because it also
// holds back the database write.
void KvQSTBSystemAccess::publishUserChannelNo(int number) { sys.publishUserChannelNo(number); }

void KvQSTBSystemAccess::systemExit(int code) { sys.systemExit(code); }
// class_db_init loads this value as a selected-value index, so callers must not take it for a
// percentage.
int KvQSTBSystemAccess::osdTransparency() { return sys.curOSDTransparency; }
void KvQSTBSystemAccess::systemReboot() { sys.systemReboot(); }
void KvQSTBSystemAccess::flashSync() { sys.flashSync(); }
int KvQSTBSystemAccess::smartUSBMount() { return sys.smartUSBMount(); }
