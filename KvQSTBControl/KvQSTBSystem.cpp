// The settings object: its keys, construction and the load of the cached settings.
#include "KvQSTBSystem.h"

#include <QtGlobal>

#include "KvQSTBDatabase.h"
#include "KvQSTBPin.h"
#include "KvQSTBTunerStateAccess.h"

// Defines the setting names and fills the object that caches the settings for the GUI.
// Construction claims the shared runTime pointer and registers the object as a listener on its own
// names; the values come later, when class_db_init reads the configuration database into the
// cur... fields. Other code reaches the object through current(), which falls back to an inert
// instance while runTime is null. One set of key strings serves the database lookups and the
// listener registration, so both use the same spelling.
KvQSTBSystem* KvQSTBSystem::runTime = nullptr;
QString KvQSTBSystem::mountedUSB;
// The default member initialiser of userName copies this string, so an object must not be built by
// a static initialiser elsewhere that could run before this line.
const QString KvQSTBSystem::DEF_USERNAME = QStringLiteral("default");
// This static belongs to another class and is defined here. It stays null until something sets it,
// which is why currentAbsChannel tests it first.
KvQSTBTunerStateAccess* KvQSTBTunerStateAccess::current = nullptr;

// Each text below is the exact name looked up in the database or listened to, and it can differ
// from the constant's own name: RecordEndGap is "recEndGap" and EPGLanguageP1 is "epgLanguageP1".
// Changing a text cuts the setting off from the value stored under the old one.
const std::string KvQSTBSystem::UserCurrentName = "userCurrentName";
const std::string KvQSTBSystem::UserChannelNo = "userChannelNo";
const std::string KvQSTBSystem::ParentCtrPwd = "parentCtrPwd";
const std::string KvQSTBSystem::ParentCensorClassif = "parentCensorClassif";
const std::string KvQSTBSystem::AllowTimeControl = "allowTimeControl";
const std::string KvQSTBSystem::MenuLanguage = "menuLanguage";
const std::string KvQSTBSystem::AudioLanguageP1 = "audioLanguageP1";
const std::string KvQSTBSystem::AudioLanguageP2 = "audioLanguageP2";
const std::string KvQSTBSystem::AudioLanguageP3 = "audioLanguageP3";
const std::string KvQSTBSystem::AudioLanguageP4 = "audioLanguageP4";
const std::string KvQSTBSystem::SubtitleLanguageP1 = "subtitleLanguageP1";
const std::string KvQSTBSystem::SubtitleLanguageP2 = "subtitleLanguageP2";
const std::string KvQSTBSystem::SubtitleLanguageP3 = "subtitleLanguageP3";
const std::string KvQSTBSystem::SubtitleLanguageP4 = "subtitleLanguageP4";
const std::string KvQSTBSystem::SubtitleDisplay = "subtitleDisplay";
const std::string KvQSTBSystem::TimedPowerOn = "timedPowerOn";
const std::string KvQSTBSystem::TimedPowerOnTime = "timedPowerOnTime";
const std::string KvQSTBSystem::TimedPowerOnChannel = "timedPowerOnChannel";
const std::string KvQSTBSystem::TimedPowerOff = "timedPowerOff";
const std::string KvQSTBSystem::TimedPowerOffTime = "timedPowerOffTime";
const std::string KvQSTBSystem::GuiDiplayTime = "guiDiplayTime";
const std::string KvQSTBSystem::OSDTransparency = "OSDTransparency";
const std::string KvQSTBSystem::CurrTimeLinePos = "currTimeLinePos";
const std::string KvQSTBSystem::ChannelChangeMode = "channelChangeMode";
const std::string KvQSTBSystem::AllowFromTime = "allowFromTime";
const std::string KvQSTBSystem::AllowToTime = "allowToTime";
const std::string KvQSTBSystem::AudioOutput = "audioOutput";
const std::string KvQSTBSystem::ScreenRatio = "screenRatio";
const std::string KvQSTBSystem::DisplayFormating = "displayFormating";
const std::string KvQSTBSystem::ChScanType = "chScanType";
const std::string KvQSTBSystem::PrefProviderName = "prefProviderName";
const std::string KvQSTBSystem::LangCode = "langCode";
const std::string KvQSTBSystem::InitialScan = "initialScan";
const std::string KvQSTBSystem::ChLogoShading = "chLogoShading";
const std::string KvQSTBSystem::EPGLanguageP1 = "epgLanguageP1";
const std::string KvQSTBSystem::EPGLanguageP2 = "epgLanguageP2";
const std::string KvQSTBSystem::EPGLanguageP3 = "epgLanguageP3";
const std::string KvQSTBSystem::EPGLanguageP4 = "epgLanguageP4";
const std::string KvQSTBSystem::AntennaPower = "antennaPower";
const std::string KvQSTBSystem::VolumeLevel = "volumeLevel";
const std::string KvQSTBSystem::InterfaceSize = "interfaceSize";
const std::string KvQSTBSystem::PowerOnStatus = "powerOnStatus";
const std::string KvQSTBSystem::DisplayLCN = "displayLCN";
const std::string KvQSTBSystem::USBDevPresent = "USBDevPresent";
const std::string KvQSTBSystem::OrmelDebugExport = "OrmelDebugExport";
const std::string KvQSTBSystem::RebootSystem = "rebootSystem";
const std::string KvQSTBSystem::RestoreFactorySettings = "restoreFactorySettings";
const std::string KvQSTBSystem::AllowScreenRatio = "allowScreenRatio";
const std::string KvQSTBSystem::OutputResolution = "outputResolution";
const std::string KvQSTBSystem::AutoPowerOff = "autoPowerOff";
const std::string KvQSTBSystem::AudioDelay = "audioDelay";
const std::string KvQSTBSystem::AnalogOutType = "analogOutType";
const std::string KvQSTBSystem::RecordEndGap = "recEndGap";
const std::string KvQSTBSystem::RecordStartGap = "recStartGap";
const std::string KvQSTBSystem::ScartWSS = "scartWSS";

// registerListeners walks this table, so a key left out of it gets no listener, even if
// class_db_init loads its value.
const std::vector<const std::string*>& KvQSTBSystem::settingKeys() {
    // Built on the first call and then shared. It holds addresses of the static members rather
    // than copies of the texts, which lets registerListeners pick out single keys by comparing
    // pointers.
    static const std::vector<const std::string*> keys = {
        &UserCurrentName, &UserChannelNo, &ParentCtrPwd, &ParentCensorClassif, &AllowTimeControl, &MenuLanguage,
        &AudioLanguageP1, &AudioLanguageP2, &AudioLanguageP3, &AudioLanguageP4, &SubtitleLanguageP1,
        &SubtitleLanguageP2, &SubtitleLanguageP3, &SubtitleLanguageP4, &SubtitleDisplay, &TimedPowerOn,
        &TimedPowerOnTime, &TimedPowerOnChannel, &TimedPowerOff, &TimedPowerOffTime, &GuiDiplayTime,
        &OSDTransparency, &CurrTimeLinePos, &ChannelChangeMode, &AllowFromTime, &AllowToTime, &AudioOutput,
        &ScreenRatio, &DisplayFormating, &ChScanType, &PrefProviderName, &LangCode, &InitialScan, &ChLogoShading,
        &EPGLanguageP1, &EPGLanguageP2, &EPGLanguageP3, &EPGLanguageP4, &AntennaPower, &VolumeLevel,
        &InterfaceSize, &PowerOnStatus, &DisplayLCN, &USBDevPresent, &OrmelDebugExport, &RebootSystem,
        &RestoreFactorySettings, &AllowScreenRatio, &OutputResolution, &AutoPowerOff, &AudioDelay, &AnalogOutType,
        &RecordEndGap, &RecordStartGap, &ScartWSS};
    return keys;
}

// The choice is made anew on each call. A reference taken while runTime is null keeps pointing at
// the inert object, and whatever is written there does not move to the real one later, so call
// this again instead of storing the result.
KvQSTBSystem& KvQSTBSystem::current() {
    static KvQSTBSystem* fallback = new KvQSTBSystem(Inert{});  // never registered, never deleted
    return runTime ? *runTime : *fallback;
}

// Leaves runTime alone and registers nothing. The fallback therefore cannot take the place of the
// real object, whose constructor would otherwise find runTime set and stay inert itself.
KvQSTBSystem::KvQSTBSystem(Inert) {}

// Does not load the settings: until class_db_init runs, the fields keep their initial values from
// the class, such as 1 for curMenuLanguage and 0 for curVolumeLevel.
KvQSTBSystem::KvQSTBSystem(QApplication* app, QWidget* rootCanvas) {
    // Returning here also leaves application, canvas and mainWindow null in the second object,
    // whatever was passed in.
    if (runTime) return;  // a second object stays inert
    application = app;
    canvas = rootCanvas;
    mainWindow = rootCanvas;
    // Set before the listeners are registered, so code reached from there through current()
    // already gets this object and not the fallback.
    runTime = this;
    registerListeners();
}

KvQSTBSystem::~KvQSTBSystem() {
    // The test keeps the end of an inert object from clearing the pointer to the live one. Once
    // the live object is gone, current() returns the fallback again and the next object
    // constructed can become runTime.
    if (runTime == this) runTime = nullptr;
}

// Registers 53 of the 55 keys. It dereferences the key strings, so they must have been constructed
// before the first object is.
void KvQSTBSystem::registerListeners() {
    // Every setting but "langCode" and "initialScan", which only the installation uses.
    for (const std::string* key : settingKeys())
        if (key != &LangCode && key != &InitialScan) addDataListener(*key, this);
}

// Assigns the fields directly instead of going through setDataByName, so loading does not set off
// the actions tied to a changed setting. Fields not named here, such as curUSBDevPresent and
// curDebugExport, keep the value they had.
void KvQSTBSystem::class_db_init() {
    KvQSTBDatabase* db = KvQSTBDatabase::getInstance();
    // Three ways to read a property: index takes the selected value's index, text takes the stored
    // text, and number converts that text. A setting must be read here in the same form in which
    // the rest of the program uses its field.
    auto index = [db](const std::string& name) { return db->getPropertySelectedValueIdx(QString::fromStdString(name)); };
    auto text = [db](const std::string& name) { return db->getPropertyText(QString::fromStdString(name)); };
    // toInt gives 0 for text that is empty or not a whole number: "12" loads as 12, "abc" as 0. A
    // stored 0 and an unreadable value therefore look the same.
    auto number = [&text](const std::string& name) { return text(name).toInt(); };

    // Read through KvQSTBPin rather than with text, so that the field receives the hashed form and
    // not a PIN that may still be stored in clear.
    curParentCtrPwd = KvQSTBPin::load();  // the stored hash; a clear PIN is migrated here
    curAllowTimeControl = index(AllowTimeControl);
    curAllowFromTime = text(AllowFromTime);
    curAllowToTime = text(AllowToTime);
    curMenuLanguage = index(MenuLanguage);
    curGuiDiplayTime = index(GuiDiplayTime);
    curUserChannelNo = number(UserChannelNo);
    curChScanType = index(ChScanType);
    curAudioOutput = index(AudioOutput);
    curScreenRatio = index(ScreenRatio);
    curDisplayFormating = index(DisplayFormating);
    curPrefProviderName = text(PrefProviderName);
    curAudioLanguageP1 = index(AudioLanguageP1);
    curAudioLanguageP2 = index(AudioLanguageP2);
    curAudioLanguageP3 = index(AudioLanguageP3);
    curAudioLanguageP4 = index(AudioLanguageP4);
    curSubtitleLanguageP1 = index(SubtitleLanguageP1);
    curSubtitleLanguageP2 = index(SubtitleLanguageP2);
    curSubtitleLanguageP3 = index(SubtitleLanguageP3);
    curSubtitleLanguageP4 = index(SubtitleLanguageP4);
    curOSDTransparency = index(OSDTransparency);
    curChLogoShading = index(ChLogoShading);
    curSubtitleDisplay = index(SubtitleDisplay);
    curEpgLanguageP1 = index(EPGLanguageP1);
    curEpgLanguageP2 = index(EPGLanguageP2);
    curEpgLanguageP3 = index(EPGLanguageP3);
    curEpgLanguageP4 = index(EPGLanguageP4);
    curAntennaPower = index(AntennaPower);
    curVolumeLevel = number(VolumeLevel);
    curInterfaceSize = index(InterfaceSize);
    curPowerOnStatus = index(PowerOnStatus);
    curDisplayLCN = index(DisplayLCN);
    // registerListeners skips this key, so a value published later does not arrive through that
    // registration; the field keeps what is loaded here until the next load or a direct write.
    curInitialScan = index(InitialScan);
    curOutputResolution = index(OutputResolution);
    curAutoPowerOff = index(AutoPowerOff);
    curAudioDelay = index(AudioDelay);
    curAnalogOutType = index(AnalogOutType);
    curRecStartGap = number(RecordStartGap);
    curRecEndGap = number(RecordEndGap);
    curScartWSS = index(ScartWSS);
}

// Returns 0 while no tuner state is registered, so callers must take 0 as no known channel.
int KvQSTBSystem::currentAbsChannel() const {
    return KvQSTBTunerStateAccess::current ? KvQSTBTunerStateAccess::current->absChannel() : 0;
}
