#pragma once
// The settings object: the viewer's settings as the GUI caches them, the application-wide
// state that the whole GUI reads directly, and the system services (file-system sizes,
// USB storage, keyboard layout, exit and reboot). It is a named-value provider that
// listens to its own names: a part that changes a setting publishes the new text under
// the setting's name with setDataByName, and handleDataEvent caches and applies it
// (KvQSTBSystemChanges.cpp).
//
// What the object asks of the control front, the panel proxy, the main menu and the
// application's message panel goes out as the Qt signals below, named after the call
// they stand for; start-up connects them to those objects (direct connections, so each
// runs before the signal returns, in the order emitted).
//
// Threads: GUI thread only; the fields are plain values without a lock (the database
// reads a few of them from pool threads, values that change only on the GUI thread).
// Ownership: start-up owns the object; the pointer fields own nothing.
#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "KvQDataProvider.h"
#include "KvQSTBChannelStore.h"
#include "KvQDataProviderInterface.h"

class QApplication;
class QThread;
class QWidget;
class KvQDataProviderInterface;
class KvQSTBTunerStateAccess;
class COrmelStbShowChannelData;

class KvQSTBSystem : public KvQDataProvider, public KvQDataListenerInterface {
    Q_OBJECT
public:
    static KvQSTBSystem* runTime;  // the first object made; null before start-up makes it
    static QString mountedUSB;     // absolute box path of the mounted USB storage
    static const QString DEF_USERNAME;  // "default"
    static constexpr int DEF_USER_ID = 2;
    static constexpr int DEF_USERCHANNEL = 1;
    // runTime, or an inert object while none exists (tests, start-up order).
    static KvQSTBSystem& current();

    // One key per setting, in the order of the settings table.
    static const std::string UserCurrentName, UserChannelNo, ParentCtrPwd, ParentCensorClassif, AllowTimeControl,
        MenuLanguage, AudioLanguageP1, AudioLanguageP2, AudioLanguageP3, AudioLanguageP4, SubtitleLanguageP1,
        SubtitleLanguageP2, SubtitleLanguageP3, SubtitleLanguageP4, SubtitleDisplay, TimedPowerOn, TimedPowerOnTime,
        TimedPowerOnChannel, TimedPowerOff, TimedPowerOffTime, GuiDiplayTime, OSDTransparency, CurrTimeLinePos,
        ChannelChangeMode, AllowFromTime, AllowToTime, AudioOutput, ScreenRatio, DisplayFormating, ChScanType,
        PrefProviderName, LangCode, InitialScan, ChLogoShading, EPGLanguageP1, EPGLanguageP2, EPGLanguageP3,
        EPGLanguageP4, AntennaPower, VolumeLevel, InterfaceSize, PowerOnStatus, DisplayLCN, USBDevPresent,
        OrmelDebugExport, RebootSystem, RestoreFactorySettings, AllowScreenRatio, OutputResolution, AutoPowerOff,
        AudioDelay, AnalogOutType, RecordEndGap, RecordStartGap, ScartWSS;
    // All 55 keys in that order.
    static const std::vector<const std::string*>& settingKeys();

    // The first object becomes runTime and listens to its settings; a later one stays
    // inert (no listener, runTime unchanged).
    explicit KvQSTBSystem(QApplication* application = nullptr, QWidget* canvas = nullptr);
    ~KvQSTBSystem() override;

    // Loads the cached settings of the user userName from the configuration database.
    // Publishes nothing and sends nothing.
    void class_db_init();
    // Applies a published setting (KvQSTBSystemChanges.cpp).
    void handleDataEvent(const std::string& name) override;
    // Publishes the user channel as a zap does: cached and published at once, its database
    // write held until the current event is handled (KvQSTBChannelStore).
    void publishUserChannelNo(int number);
    // Writes a held user channel now; before anything reads or copies the stored settings.
    void flushUserChannel() { channelStore.flush(); }

    // System services (KvQSTBSystemServices.cpp).
    void flashSync();
    static qint64 fileSize(const QString& path);
    static qint64 fileSystemFreeSize(const QString& path);
    static qint64 fileSystemTotalSize(const QString& path);
    // 1 storage mounted and new, 0 the same storage, -1 none (box paths under "/media").
    int smartUSBMount();
    // 1 usable, 2 smaller than 1 GiB, 3 less than 100 MiB free, 4 no storage.
    int isUSBMediaUsable(bool removeTimeShiftFiles);
    static QString getKeyLayout();
    // Leave the application: the proxy quits, the event loop ends with 2 and the
    // system's reboot command runs through the runner (never a shell).
    void systemReboot();
    void systemExit(int code);

    // How the box's programs are run; by default the platform's shell-free runner,
    // which on a PC records a reboot instead of running it. Tests may replace it.
    using CommandRunner = std::function<int(const std::vector<std::string>&)>;
    void setCommandRunner(CommandRunner runner) { runner_ = std::move(runner); }

    // Setting changes (KvQSTBSystemChanges.cpp).
    void checkAudioState();
    void checkSubtittleState();
    void softReboot();
    void resizeScreen();
    // The replies to the commands sent in the object's own name; every other event is
    // passed on to QObject.
    bool event(QEvent* e) override;

    // The interface geometry of an "interfaceSize" value (x, y, width, height).
    struct Geometry {
        float x, y, width, height;
    };
    static Geometry interfaceGeometry(int value);

    // Fields, in the order of the settings object's table; GUI thread.
    QThread* guiThread = nullptr;
    QObject* channelListView = nullptr;
    QObject* infoProvider = nullptr;
    QObject* installProvider = nullptr;
    QObject* chNoProvider = nullptr;
    KvQDataProviderInterface* menuProvider = nullptr;  // main menu's provider
    QObject* subManager = nullptr;
    QObject* zvbiManager = nullptr;
    QObject* guiRoot = nullptr;
    QObject* proxy = nullptr;  // the panel proxy, set by its constructor
    int replyEventType = 1000;
    QApplication* application = nullptr;
    int debugLevel = 0;
    int curDebugExport = 0;
    int curMenuLanguage = 1;  // English until the settings are loaded
    int userId = DEF_USER_ID;
    QString userName = DEF_USERNAME;
    bool stressTest = false;
    int stressTestCount = 0;
    bool rebootAfterSave = false;
    bool aspectChangedByInstall = false;
    bool fastAspect = false;
    bool onTheFlyAspect = false;
    bool startingUp = true;
    int userMaxChannel = 0;
    int defaultUserMaxChannel = 0;
    int userNamePropId = 0;
    int guiUserId = 0;
    int userChannelPropId = 0;
    int curChScanType = 0;
    QString curPrefProviderName;
    QWidget* canvas = nullptr;
    QWidget* mainWindow = nullptr;
    int muted = 0;
    bool pinEntered = false;
    // The stored form of the parental PIN (a salted hash; empty: no PIN set), never the
    // PIN itself. Compare entries with KvQSTBPin::check.
    QString curParentCtrPwd;
    int curAllowTimeControl = 0;
    QString curAllowFromTime, curAllowToTime;
    int curUserChannelNo = 0;
    int curInitialScan = 0;
    int curGuiDiplayTime = 0;
    int curScreenRatio = 0;
    int screenKind = 0;
    int curDisplayFormating = 0;
    int curAudioLanguageP1 = 0, curAudioLanguageP2 = 0, curAudioLanguageP3 = 0, curAudioLanguageP4 = 0;
    int curAudioOutput = 0;
    int curSubtitleLanguageP1 = 0, curSubtitleLanguageP2 = 0, curSubtitleLanguageP3 = 0, curSubtitleLanguageP4 = 0;
    int curOSDTransparency = 0;
    int curChLogoShading = 0;
    int curSubtitleDisplay = 0;
    int curEpgLanguageP1 = 0, curEpgLanguageP2 = 0, curEpgLanguageP3 = 0, curEpgLanguageP4 = 0;
    int curAntennaPower = 0;
    int curVolumeLevel = 0;
    int curInterfaceSize = 0;
    int curPowerOnStatus = 0;
    int curDisplayLCN = 0;
    int curOutputResolution = 0;
    int curAutoPowerOff = 0;
    int curAudioDelay = 0;
    int curRecStartGap = 0, curRecEndGap = 0;
    int curScartWSS = 0;
    int curAnalogOutType = 0;
    int curUSBDevPresent = 0;
    bool usbWritable = true;
    bool scartOn = true;

public slots:
    // Answers of the output confirmations: the action code the message panel emitted.
    void userHDOutReturn(int returnId);
    void userAnalogOutReturn(int returnId);
    void userScartWSSReturn(int returnId);

signals:
    // The control front's operations (sender: the object that receives the reply).
    void tunerSetOpacity(int level);
    void tunerAntennaPower(int on);
    void tunerSetAudioChannel(QObject* sender, int mode);
    void tunerSetDisplayFormating(QObject* sender, int format);
    void tunerSetAudioDelay(QObject* sender, int delay);
    void tunerSetAspectRatio(QObject* sender, int ratio, int resolution);
    void tunerSetResolution(QObject* sender, int resolution);
    void tunerSetAnalogOutput(QObject* sender, int type);
    void tunerSetScartWSS(QObject* sender, int on);
    void tunerStoreConfigurationDatabase(QObject* sender);
    void tunerRestoreFactorySettings(QObject* sender);
    void tunerChangeMainScreenChannel(QObject* sender, int channel);
    void tunerRecheckAudioPID(QObject* sender, int absChannel);
    // Hands a reply's record back to the control front's pool.
    void releaseDataObj(COrmelStbShowChannelData* record);
    // The panel proxy's operations.
    void menuHide();
    void notifyHide();
    void handleNotifyMessage(QString text, int milliseconds);
    void globalNotifyMessage(QString text);
    void quit();
    // The main menu: forget the pending store of the configuration database; show the
    // menu anew (the provider's show-menu event); reload the values now stored.
    void clearMenuSaveMark();
    void menuShowMenu();
    void menuReload();
    // The application's message panel; the answer comes to the slot named by answerSlot
    // (one of the three answer slots above).
    void showCancelOKMessage(QString text, int okAction, QString okLabel, int backAction, int cancelAction,
                             QString cancelLabel, int timeoutMs, int timeoutAction, QString answerSlot);
    // Subtitles: open the DVB subtitle PID on adapter 0, close it, show a teletext
    // subtitle page, stop teletext subtitles.
    void openSubtitlePID(int pid, int adapter);
    void closeSubtitlePID();
    void showSubtitlePage(int page);
    void stopSubtitles();
    // The canvas: the key being dispatched goes no further; the GUI is laid out anew
    // with the interface geometry, or in place at the desktop's size after a ratio change.
    void consumeCurrentKeyEvent();
    void interfaceGeometryChanged(float x, float y, float width, float height);
    void relayoutInPlace();
    // The event loop is to end with the code (QCoreApplication::exit follows).
    void exitRequested(int code);

private:
    struct Inert {};
    explicit KvQSTBSystem(Inert);
    void registerListeners();
    // What a published setting does (KvQSTBSystemChanges.cpp); null: nothing.
    struct SettingChange;
    static const SettingChange* settingChange(const std::string& name);
    int publishedNumber(const std::string& name);
    void confirmOutputChange(int& field, int value, const char* answerSlot);
    void answerOutputChange(int returnId, int& field, int row);
    void commandOutput(int& field);
    void screenRatioChanged(int value);
    int currentAbsChannel() const;
    int currentSubtitlePid = 0;  // the DVB subtitle PID last opened
    KvQSTBChannelStore channelStore;
    bool holdChannelStore = false;  // set while publishUserChannelNo publishes

    CommandRunner runner_;
};
