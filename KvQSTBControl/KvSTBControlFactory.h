#pragma once
// The GUI's one door to the core: owns the core link, starts the core when it is made,
// keeps the pool of payload records and turns GUI requests into numbered commands (or
// direct calls of the link). Channel changes pass through the channel-change pipe, which
// keeps at most one change in the core's hands.
//
// Threads: everything here runs on the GUI thread. A record is the core's from the post
// until its reply has been handled; the reply handler gives it back with releaseDataObj.
// Ownership: the front owns the link and every pool record; the proxy makes the front,
// the application entry deletes it.
#include <QObject>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KvQBoxTimer.h"
#include "KvQGUIHost.h"
#include "KvQSTBDatabaseHost.h"
#include "KvQSTBCommandInterface.h"
#include "KvQSTBOutputInterface.h"

class COrmelStbShowChannelData;
class KvQSTBInterface;
class QString;

// One request of the channel-change pipe; `postedId` is the command ID once posted.
struct KvSTBControlCommandPipeData {
    KvQSTBCommandInterface::Command command;
    COrmelStbShowChannelData* data;
    int32_t postedId = 0;
};

// What the pipe needs of the panel proxy: the notice banner and the teletext page.
class KvSTBControlPanelAccess {
public:
    virtual ~KvSTBControlPanelAccess() = default;
    virtual void handleNotifyMessage(const QString& text, int ms) = 0;
    // Hides, disables and repaints the teletext page when it is visible.
    virtual void hideTeletextPage() = 0;
};

class KvSTBControlFactory : public QObject, public KvQSTBDatabaseHost {
    Q_OBJECT
public:
    using Command = KvQSTBCommandInterface::Command;

    // Makes the core link on the first start; tests give their own link. Null: the
    // bridge to the real core.
    static std::function<KvQSTBInterface*()> interfaceMaker;

    static KvSTBControlFactory* getSTBControl() { return controlInstance; }
    static KvSTBControlFactory* controlInstance;

    // restartCount: "-restartcount" (0 without it); parent: the proxy, the sender of
    // the start-up channel request.
    KvSTBControlFactory(int restartCount, QObject* parent);
    ~KvSTBControlFactory() override;

    int tunerStartSTB(int restartCount);
    void tunerStopSTB();
    bool isSTBLinkOK() const { return stbLinkOK; }
    void setPanelAccess(KvSTBControlPanelAccess* access) { panelAccess = access; }

    // Record pool.
    COrmelStbShowChannelData* getDataObj();
    void releaseDataObj(COrmelStbShowChannelData* record);
    int poolCreated() const { return totalCnt; }
    size_t poolFree() const { return freePool.size(); }
    size_t poolUsed() const { return usedPool.size(); }

    // Posting operations: the command ID, or 0 when nothing was posted.
    int tunerSendScanCommand(QObject* sender, unsigned int frequency);
    int tunerGetCurrentStreamInfo(QObject* sender, int channel, int tuner);
    int tunerPowerDownCommand(QObject* sender);
    int tunerChangeVolumeUp(QObject* sender, int level);
    int tunerChangeVolumeDown(QObject* sender, int level);
    int tunerVolumeMute(QObject* sender, int mute);
    int tunerSetResolution(QObject* sender, int resolution);
    int tunerSetAspectRatio(QObject* sender, int screenRatio, int resolution);
    int tunerSetDisplayFormating(QObject* sender, int format);
    int tunerGetCurrentStreamStatus(QObject* sender, int channel);
    int tunerSendPing(QObject* sender);
    int tunerStartRecord(QObject* sender, int channel, const char* directory, const char* file);
    int tunerStartTimeShift(QObject* sender, int channel, const char* directory, const char* file);
    int tunerStopVideoJob(QObject* sender, int jobID);
    int tunerSeekInVideoJob(QObject* sender, int jobID, int timeShift);
    int tunerStartVideo(QObject* sender, KvQSTBOutputInterface::MediaType type, const char* directory,
                        const char* file);
    int tunerPauseVideoJob(QObject* sender, int jobID);
    int tunerResumeVideoJob(QObject* sender, int jobID);
    int tunerStoreDatabases(QObject* sender);
    int tunerStoreConfigurationDatabase(QObject* sender);
    int tunerRestoreToPreviousDatabase(QObject* sender, int value);
    int tunerRestoreFactorySettings(QObject* sender);
    int tunerSetAudioChannel(QObject* sender, int setting);
    int tunerSetAudioDelay(QObject* sender, int delay);
    int tunerSetAnalogOutput(QObject* sender, int setting);
    int tunerStartMediaJob(QObject* sender, const char* directory, const char* file, int value);
    int tunerChangeMediaSource(QObject* sender, int jobID, const char* directory, const char* file, int value);
    int tunerSetScartWSS(QObject* sender, int setting);

    // Direct operations (not gated by a stop); -1 or nothing without a link.
    int tunerSetLed(int on);
    int tunerBlinkLed(int mode);
    int tunerAntennaPower(int on);
    void tunerSetDisplayString(const char* text);
    int tunerSetOpacity(int level);
    int tunerScartSwitch(bool on);
    int tunerGetMediaPosition(int jobID, int* toStart, int* toEnd);
    int tunerCurrentDecoderTime(uint64_t& time);
    int tunerGetMediaTags(QString& title, QString& artist, QString& album, int& year, int& genre);

    // The channel-change pipe.
    // absChannel 0 stops the core's jobs, a negative one resynchronises the user list.
    int tunerChangeMainScreenChannel(QObject* sender, int absChannel);
    int tunerChangeBackMainScreenChannel(QObject* sender);
    int tunerRecheckAudioPID(QObject* sender, int absChannel);
    int chChangeStarted(Command command, COrmelStbShowChannelData* record);
    // Ends the change the reply belongs to; false when the reply is not the posted change
    // (a stale answer of a change given up). The caller releases the record.
    bool chChangeDone(COrmelStbShowChannelData* reply);
    bool chChangeInProgress() const { return !chCommandPipe.empty(); }
    bool tunerIsTunedToChannel() const { return chCommandPipe.empty(); }
    bool hasDeferredRequest() const { return deferredRequest != nullptr; }
    size_t pipeLength() const { return chCommandPipe.size(); }

    // A change pending this long (box clock) is given up at the next request.
    static constexpr int64_t kCongestionMs = 5001;
    static constexpr int kQuietMs = 500;

    bool event(QEvent* e) override;

    // The GUI database's host: the core copies the stored databases back (its answer
    // reaches the front, which tells the database); an exit goes to the settings object.
    bool requestDatabaseRestore(int mask) override;
    void requestExit(int code, const QString& why) override;

public slots:
    void chChangePipeTimeout();

private:
    int post(Command command, COrmelStbShowChannelData* record);
    COrmelStbShowChannelData* take(QObject* sender);
    void closeOldStreams();
    void resynchronise();
    void dropEntry(KvSTBControlCommandPipeData* entry, bool releaseRecord);
    void actOnStartState(QObject* parent);

    int64_t chChangeTime = -1;  // box-clock ms of the last post from an empty pipe
    bool stopped = false;
    std::vector<KvSTBControlCommandPipeData*> chCommandPipe;  // newest first, posted last
    KvSTBControlCommandPipeData* deferredRequest = nullptr;
    KvQBoxTimer chChangePipeTimer;
    std::vector<COrmelStbShowChannelData*> freePool;
    std::vector<COrmelStbShowChannelData*> usedPool;
    int totalCnt = 0;
    bool stbLinkOK = false;
    KvQSTBInterface* stbInterface = nullptr;
    KvSTBControlPanelAccess* panelAccess = nullptr;

    // The framework's way to the OSD opacity.
    struct OpacityHook : KvQGUIControlHooks {
        KvSTBControlFactory* front = nullptr;
        void tunerSetOpacity(int level) override { front->tunerSetOpacity(level); }
    } opacityHook;
};
