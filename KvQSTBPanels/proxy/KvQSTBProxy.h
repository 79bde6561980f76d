#pragma once
// The panel proxy: the parent of the live-TV panels and the one object through which the
// GUI shows and hides them, shows notices, opens named panels and talks to the core
// through the control front. It makes the control front (and so starts the core), owns
// the timers of the live-TV display and of the watchdogs, receives the core's replies
// to the commands it sends and the core's notices, and puts the box into standby and
// back.
//
// GUI thread only: slots, timers (on the box clock) and reply events run there one at a
// time; nothing is locked. The panels belong to the component tree.
#include <QString>

#include <cstdint>
#include <string>

#include "KvQBoxTimer.h"
#include "KvQDataProviderInterface.h"
#include "KvQGUIProxy.h"
#include "KvQKeys.h"
#include "KvQSTBProxyPanels.h"
#include "KvSTBControlFactory.h"

class KvQSTBDebugExport;

class KvQSTBProxy : public KvQGUIProxy, public KvQDataListenerInterface, public KvSTBControlPanelAccess {
    Q_OBJECT
public:
    // restartCount: "-restartcount" (0 without it), handed to the control front.
    explicit KvQSTBProxy(int restartCount);
    ~KvQSTBProxy() override;

    // Set by the product's wiring (KvQSTBWiring) before the proxy is made.
    static KvQSTBProxyHooks* hooks;        // unset: the defaults of KvQSTBProxyHooks
    static KvQSTBPanelMaker* panelMaker;   // unset: no named panels
    static KvQSTBSelectMaker* selectMaker; // unset: no selection lists
    // The hooks installed, or ones that do nothing.
    static KvQSTBProxyHooks& hook();

    bool event(QEvent* e) override;
    void contextInit() override;
    void clear(QPainter&) override {}
    void draw(QPainter&) override {}
    void handleDataEvent(const std::string& name) override;
    void quit() override;
    void handleStbException(QEvent*) override {}
    // The remote-key dispatcher: every key no panel consumed; it consumes none itself.
    void handleKeyPress(QKeyEvent* e) override;

    KvQShapeComponent* getInstallPanel();
    void handleNotifyMessage(const QString& text, int ms) override;
    void hideTeletextPage() override;
    void globalNotifyMessage(const QString& text);
    void handleSysMessage(const QString& text);
    bool isNamedPanelVisible();
    bool isVideoPlaybackActive();

    // Standby and power.
    void suspendCalled();
    // Channel, volume and streams.
    int tunerChangeChannel();
    int handleChannelChange(int remoteEvent);
    void handleChannelBackChange();
    void handleVolumeChange();
    void openSubTeletexPIDs(int channel);
    // Video jobs (the one job beside live television and its play bar): a key or a
    // refused channel change (-1) meeting the running job.
    void videoJobCollision(int key);
    // The media select panel (recordings, music, video, pictures) over the selection
    // maker: opened, or closed when it is up (the PLAYER key, a newly mounted disk).
    void showMediaSelectPanel();
    // The debug export: asks for the issue description on the soft keyboard; its answer
    // comes to debugTitleInput, which writes the export onto the USB disk.
    void handleDebugExport();
    KvQSTBDebugExport* debugExport() const { return debugExport_; }
public slots:
    // A timer recording's start: its job ID, 0 when refused.
    int requestRecordStart(int absChannel, const QString& showName, unsigned int epoch_start, int duration);
    // Closes the play bar once its job was stopped.
    void stopVideoJob(bool stopChannelRestore = false);

public:
    // The front-panel text of a channel number: right-aligned in four, a leading "P".
    static QString frontPanelText(int number);
    // The recording and time-shift keys (DirectFB symbols).
    static constexpr int DIKS_PVR_KEY = KvQKey::PVR, DIKS_PLAYPAUSE_KEY = KvQKey::PLAYPAUSE,
                         DIKS_RECORD_KEY = KvQKey::RECORD;
    // The panel factory's request for the play bar a recording or time-shift key opens
    // on the absolute channel (fields separated by 0x0C).
    static QString videoJobRequest(int key, int absChannel);
    // The job a play bar started (its value "video_job_id"), 0 when none or not a number.
    static int videoJobIdOf(KvQSTBNamedComponent* playBar);

    // The panels hidePanels hides, one bit each.
    enum PanelBit : unsigned {
        kInfoBar = 1u << 0,
        kMenu = 1u << 1,
        kChNo = 1u << 2,
        kSelect = 1u << 3,
        kList = 1u << 4,
        kGrid = 1u << 5,
        kTeletext = 1u << 6,
        kNamed = 1u << 7,
        kPlayBar = 1u << 8,
        kVolume = 1u << 9,
    };
    // The live-TV panels, the selection list and the named panel (not the play bar).
    static constexpr unsigned kOtherPanels = kInfoBar | kMenu | kChNo | kSelect | kList | kGrid | kTeletext | kNamed;
    // Hides the panels named, each by its hide slot, always in the order of the bits: the
    // one definition of getting the other panels out of the way.
    void hidePanels(unsigned which);

    // Panels, set by the start-up before the first slot runs.
    KvQShapeComponent* subtitleLayer = nullptr;
    KvQShapeComponent* teletextLayer = nullptr;
    KvQSTBInfoBarPanel* infoPanel = nullptr;
    KvQSTBExtInfo* extInfoPanel = nullptr;
    KvQSTBMainMenuPanel* menuPanel = nullptr;
    KvQShapeComponent* soundPanel = nullptr;
    KvQShapeComponent* chNoPanel = nullptr;
    KvQSTBGuidePanel* listPanel = nullptr;
    KvQShapeComponent* notifyPanel = nullptr;
    KvQShapeComponent* mutePanel = nullptr;
    KvQShapeComponent* installPanel = nullptr;
    KvQSTBSignalPage* signalInfoPage = nullptr;
    KvQSTBGuidePanel* matrixPanel = nullptr;
    KvQSTBNamedComponent* namedPanel = nullptr;
    KvQSTBNamedComponent* videoPanel = nullptr;
    KvQSTBSelectList* selectPanel = nullptr;

    int streamStatusChannel = 0;
    bool standby = false;
    bool contextReady = false;
    int streamStatusRequests = 0;
    bool notifyPinned = false;
    bool muted = false;
    int restoreChannel = 0;
    int powerDownCommandId = -1;
    int powerReady = 1;

    // Timers, named by their slots.
    KvQBoxTimer infoHideTimer, volumeHideTimer, notifyHideTimer, streamStatusCheckTimer, checkStreamCheckerTimer,
        handleSystemFailureTimer, nightlyRebootHandlerTimer, retryConfDBSaveTimer, estreamUpdateTimer,
        pingTimeoutTimer;

    // Box-clock milliseconds of the last channel change; within 5001 ms of it stream
    // problems are not reported.
    int64_t channelChangeTime = 0;
    // Box-clock milliseconds when the oldest unanswered stream-status request was posted.
    int64_t streamStatusAskedAt = -1;
    // A stream-status answer came since the last successful channel change.
    bool streamStatusAnswered = false;

    static constexpr int kSettleMs = 5001;
    static constexpr int kStreamStatusPeriodMs = 3000;
    // An unanswered stream-status request ends the application after this long; between
    // one and two checker periods, so the order in which the request and the check
    // expire at the same moment does not matter.
    static constexpr int kStreamStatusLimitMs = 5000;
    // Exit status when the core stops answering.
    static constexpr int kCoreSilentExit = -1;

public slots:
    void subsHide();
    void teletextHide();
    void infoHide();
    void infoHideOnTimeout(int forceTimeout = 0);
    void extInfoHide();
    void listHide();
    void matrixHide();
    void volumeHide();
    void notifyHide();
    void menuHide();
    void selectHide();
    void chNoHide();
    void showNamedPanel(const QString& name);
    void namedPanelHide();
    void videoHide();
    void streamStatusCheck();
    void checkStreamChecker();
    void pingTimeout();
    void handleSystemFailure();
    void nightlyRebootHandler();
    void retryConfDBSave();
    bool powerUp(int channel);
    void powerDown();
    int requestChannelChange(int channel);
    void setVolumeLevel(int prec);
    void chnoToFrontPanel();
    void estreamUpdate();
    // The LED's answer to a key: a blink (1 auto-repeated, 2 single), not in standby.
    void keyBlinker(QKeyEvent* e);
    // The soft keyboard's answer to handleDebugExport: OK (1) runs the export, any other
    // action only returns to live television.
    void debugTitleInput(QString input, int actionId);

private:
    void channelKey(bool up, bool fromCursor);
    void volumeKey(bool up);
    void cursorSideKey(bool right, bool repeated);
    void muteKey();
    void infoKey();
    void okKey();
    void listKey();
    void epgKey();
    void menuKey();
    void textKey();
    void screenKey();
    void bringUpPlayBar();
    void audioTrackList();
    void subtitleList();
    void audioOutputList();
    // A single press of a recording or time-shift key.
    void videoJobKey(int key);
    // The language item of why the USB disk takes no recording (none, read-only, too
    // small, too full), 0 when it does; with timeShift the time-shift leftovers go first.
    // One judgement for the recording keys and the scheduler's recordings.
    int usbRefusal(bool timeShift);
    // The stop key: ends the play bar's job and returns to live television.
    void stopKey();
    // Opens a selection list, or closes the open one of the same name; null when closed.
    KvQSTBSelectList* openSelectList(const QString& name, int kind, int titleItem, const QString& listText,
                                     const QStringList& codes);
    void finishSelectList(int currentRow);
    // Everything off the screen, the information bar's and the volume bar's timers stopped.
    void closeEverything();
    void showPanelNow(KvQShapeComponent* c);
    void attach(KvQShapeComponent* panel);
    void repaint();
    int guiDisplayMs() const;
    void showCodedNotice(int code);
    void fatalCheck(int code);
    void handleShowChannelReply(COrmelStbShowChannelData* r, int code);
    void handlePowerDownReply(COrmelStbShowChannelData* r, int code);
    void handleNotice(QEvent* e, COrmelStbShowChannelData* r);
    void evaluateStreamStatus(COrmelStbShowChannelData* r, int code);
    void handleSelection();
    // After a channel change: the information bar shown for the display time, or
    // refreshed when it is up.
    void showOrRefreshInfoBar();
    // No stream-status watch now: a change under way, nothing tuned, or channel 0.
    bool streamWatchIdle();

    void makeDebugExport();
    KvQSTBDebugExport* debugExport_ = nullptr;  // Qt child
};
