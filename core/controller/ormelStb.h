#pragma once
// The core engine's controller: one object per process that owns every core service
// (tuner manager, display owner, resolution manager, sound, Pelko wrapper, job manager,
// front LED, channel-database reader), reads the board configuration, starts and stops
// the core in a fixed order, and runs the command thread "STBmain".
//
// Threads:
// - The GUI thread calls the life cycle (through the core interface) and the direct
//   operations (LED, antenna, display, SCART, decoder time, resolution).
// - "STBmain" runs every command handler, one command at a time. The direct operations
//   never wait for a command: they go straight to the job manager (which guards its job
//   list) and the Pelko wrapper (which guards its own state), so a slow command does not
//   hold up the GUI and a handler on "STBmain" may call them too.
// - Device, tuner and engine callbacks reach the controller only through
//   postInternalEvent, postInternalEventCb and messageToPostOffice, which post into event
//   buffers and walk the job list under the job manager's lock.
// Flags read by other threads are atomic.
//
// Ownership: the controller owns every object it creates; the core interface owns the
// controller. Commands taken by "STBmain" are answered and passed on, or deleted.
#include <directfb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "KvQSTBCommandInterface.h"
#include "KvQSTBOutputInterface.h"
#include "ledControl.h"
#include "ormelStbUtilities.h"
#include "ormelThread.h"

class COrmelDFBInterface;
class COrmelStb;
class COrmelStbCommand;
class COrmelStbDatabaseInterface;
class COrmelStbDvbInterface;
class COrmelStbJobManagerInterface;
class COrmelStbLog;
class COrmelStbPelkoWrapperInterface;
class COrmelStbResolutionInterface;
class COrmelStbShowChannelData;
class COrmelStbSivraInterface;
class COrmelStbSoundInterface;
class COrmelStbVideoInterface;
class KvQSTBResizeInterface;
class QObject;

// "STBmain": runs the owner's command loop.
class COrmelStbMainThread : public COrmelThread {
public:
    explicit COrmelStbMainThread(COrmelStb* owner) : COrmelThread(owner) {}
    ~COrmelStbMainThread() override = default;
    void Execute(void* argument) override;
};

class COrmelStb {
public:
    using Command = KvQSTBCommandInterface::Command;
    using Resolution = KvQSTBOutputInterface::Resolution;
    using Ratio = KvQSTBOutputInterface::Ratio;
    using VideoMode = KvQSTBOutputInterface::VideoMode;

    enum StbState { STB_STATE_CREATED = 0, STB_STATE_POWER_DOWN = 1, STB_STATE_RUNNING = 2 };
    enum DatabaseID { CHANNEL_INFO_DATABASE = 0 };

    // Reads "CONFIG_NAME" and makes the parts. Throws the integer 112 for an unsupported
    // board configuration or a part without a factory.
    COrmelStb();
    ~COrmelStb();
    COrmelStb(const COrmelStb&) = delete;
    COrmelStb& operator=(const COrmelStb&) = delete;

    // --- Life cycle (GUI thread, through the core interface, in this order)
    void setDFB(IDirectFB* dfb) { dfb_ = dfb; }
    int32_t initEventBuffers(void* unused);
    // 0 when the core runs, else the start's failure code; exceptions of the start steps
    // pass through.
    int32_t runSTB(void* dfb, COrmelStbShowChannelData* startRecord, KvQSTBResizeInterface* resize);
    int32_t initSTB(IDirectFB* dfb);
    int32_t startSTB(COrmelStbShowChannelData* startRecord);
    // Stops a started core; always 0. Waits for the command "STBmain" is processing,
    // however long it takes (a database export, SQLite's busy waits, a tuning wait): past
    // the thread's stop limit the cancel only takes effect once the command has ended.
    int32_t stopSTB();
    // Empties both buffers (deleting the commands in them) and releases them; always 0.
    // The destructor calls it after the engines are gone, so no callback can post into a
    // released buffer.
    int32_t releaseEventBuffers(void* unused);

    // --- Command thread
    int32_t startStbMainThread(void* argument);
    int32_t stopStbMainThread();
    void main_ThreadTerm();
    int32_t main_Thread(void* unused);
    void commandLoop(IDirectFBEventBuffer* buffer);
    // The next command of the buffer (waits up to 100 ms), or null.
    COrmelStbCommand* getCommand(IDirectFBEventBuffer* buffer);
    // Takes every event out of the buffer; commands are deleted without reply.
    void clearCommandEventBuffer(IDirectFBEventBuffer* buffer);
    bool getStbMainThreadStatus() const { return mainThreadStatus_.load(); }
    void setStbMainThreadStatus(bool v) { mainThreadStatus_.store(v); }
    bool getStarted() const { return started_.load(); }
    void setStarted(bool v) { started_.store(v); }
    bool isStopActive() const { return stopActive_.load(); }

    // --- Tuner count
    int32_t processCheckTuners(int32_t* count);
    int32_t setTunerCount(int32_t n);
    static int32_t getAvailableTuners() { return tunerCount.load(); }
    bool checkTuner(int32_t tuner) const { return tuner >= 0 && tuner < tunerCount.load(); }
    int32_t getMaxTuners() const { return maxTuners_; }
    int32_t getMaxDvb() const { return maxDvb_; }

    // --- Services read by jobs, tuners and the audio/video layer
    const char* getConfigName() const { return configName_; }
    int32_t getStbState() const { return stbState_.load(); }
    void setStbState(int32_t s) { stbState_.store(s); }
    bool isStbInPowerDownState() const { return stbState_.load() == STB_STATE_POWER_DOWN; }
    void enterStbRunningState() { stbState_.store(STB_STATE_RUNNING); }
    IDirectFB* getDFB() const { return dfb_; }
    COrmelDFBInterface* getStbDfb() const { return display_.get(); }
    COrmelStbDvbInterface* getDVB() const { return dvb_.get(); }
    COrmelStbResolutionInterface* getResolutionManager() const { return resolution_.get(); }
    COrmelStbPelkoWrapperInterface* getPelkoWrapper() const { return pelko_.get(); }
    COrmelStbSoundInterface* getSound() const { return sound_.get(); }
    COrmelStbJobManagerInterface* getJobManager() const { return jobManager_.get(); }
    Led_control* getLed() const { return led_.get(); }
    COrmelStbUtilities& getUtilities() { return utilities_; }
    KvQSTBResizeInterface* getResizeInterface() const { return resize_; }
    COrmelStbLog* getLog() const { return log_; }
    IDirectFBEventBuffer* getFromQtEventBuffer() const { return commandBuffer_; }
    IDirectFBEventBuffer* getToQtEventBuffer() const { return replyBuffer_; }
    static IDirectFBEventBuffer* getFromQtEventBufferStatic();
    QObject* getQtExceptionMessageReceiver() const { return noticeReceiver_.load(); }
    void setQtExceptionMessageReceiver(QObject* receiver) { noticeReceiver_.store(receiver); }
    void setQtDisplayLayer(IDirectFBDisplayLayer* layer) { qtDisplayLayer_ = layer; }
    IDirectFBDisplayLayer* getQtDisplayLayer() const { return qtDisplayLayer_; }
    void setQtSurface(IDirectFBSurface* surface) { qtSurface_ = surface; }
    IDirectFBSurface* getQtSurface() const { return qtSurface_; }
    bool isHDsupported() const { return hdSupported_; }
    bool isHDMIpresent() const { return hdmiPresent_; }
    bool isDisplayPresent() const { return displayPresent_; }
    bool isPR15r18Configuration() const { return pr15r18_; }
    bool isRqx518kwaConfiguration() const;
    bool isSystemWdActive() const { return systemWdActive_.load(); }
    VideoMode getCurrentVideoScaleMode();
    Resolution getCurrentStbResolution();
    Ratio getCurrentAspectRatio();
    // Full-screen size of the current resolution.
    void getDestinationRectangle(int32_t& width, int32_t& height);
    int getCurrentSoundVolumeLevel();
    int32_t restoreCurrentSoundVolume();
    int32_t setSoundVolumeDown();
    int getAudioDelay();
    void setAudioDelay(int milliseconds);
    int32_t initSound();
    void terminateDirectfb();
    COrmelStbVideoInterface* getTVjobVideoManager();
    static const char* getPathToDatabase(int databaseID);
    // Created on first use; null (and logged) when it cannot be made; a later call tries again.
    COrmelStbDatabaseInterface* getChannelInfoDB();
    int32_t getChannelFrequency(unsigned channel, int32_t& frequency);
    int32_t checkProtectedChannel(COrmelStbShowChannelData*, void* /*service parameters*/) { return 0; }
    int32_t setProviderName(const char* name);
    int32_t setTunerStatus(int32_t tuner, bool busy);

    // --- Direct operations of the core interface (GUI thread, or "STBmain"; they do not
    //     wait for the command in progress)
    int32_t setAntennaPower(int32_t on);
    void setDisplayString(const char* text);
    int32_t scartSwitch(int32_t on);
    int32_t getCurrentDecoderTime(int32_t channel, unsigned int* first, unsigned int* second);
    int32_t setSignalStrengthOKlevel(int32_t tuner, int32_t level);

    // --- Internal events and notices (any thread)
    void postInternalEvent(int32_t code, void* data);
    static void postInternalEventCb(unsigned int code, void* data);
    void changeWSSaspect(int32_t aspect);
    // A notice with the code for the job: 0, or 118 when it could not be made.
    int32_t messageToPostOffice(int32_t code, int32_t jobID);
    void sendExceptionMessage(COrmelStbShowChannelData* record, bool owned);
    int32_t processExceptionMessage(COrmelStbShowChannelData* record);
    int32_t sendExceptionMessageToQt(int32_t code, COrmelStbShowChannelData* record);

    // --- Command processing ("STBmain")
    int32_t processCommand(COrmelStbCommand* command);
    int32_t processShowChannel(COrmelStbShowChannelData* record, COrmelStbCommand* command);
    int32_t processScanChannels(COrmelStbCommand* command);
    int32_t processGetSignalQuality(COrmelStbShowChannelData* record);
    int32_t getSignalQuality(COrmelStbShowChannelData* record);
    int32_t processVolumeUp(COrmelStbShowChannelData* record);
    int32_t processVolumeDown(COrmelStbShowChannelData* record);
    int32_t processMute(COrmelStbShowChannelData* record);
    int32_t processSetResolution(COrmelStbShowChannelData* record);
    int32_t changeResolution(Resolution resolution);
    int32_t processSetAspectRatio(COrmelStbShowChannelData* record);
    int32_t changeAutoScale(VideoMode mode);
    int32_t processSetDebug(COrmelStbShowChannelData* record);
    int32_t processGetVideoStatus(COrmelStbShowChannelData* record);
    int32_t processGetFreeMem(COrmelStbShowChannelData* record);
    int32_t processStartRecord(COrmelStbShowChannelData* record, COrmelStbCommand* command);
    int32_t processStartTimeShift(COrmelStbShowChannelData* record, COrmelStbCommand* command);
    int32_t processStop(COrmelStbShowChannelData* record);
    int32_t processSeek(COrmelStbShowChannelData* record);
    int32_t processStartVideo(COrmelStbShowChannelData* record, COrmelStbCommand* command);
    int32_t processPause(COrmelStbShowChannelData* record);
    int32_t processResume(COrmelStbShowChannelData* record);
    int32_t processManagePiP(COrmelStbShowChannelData* record);
    int32_t processSetAudioChannelMode(COrmelStbShowChannelData* record);
    int32_t processRestartAudio(COrmelStbShowChannelData* record);
    int32_t processSetAudioDelay(int32_t delay);
    int32_t processSetAnalogOutputType(int32_t type);
    int32_t processStartMediaJob(COrmelStbShowChannelData* record, COrmelStbCommand* command);
    int32_t processChangeMediaSource(COrmelStbShowChannelData* record);
    int32_t processSetScartWSS(COrmelStbShowChannelData* record);

    // --- Service-information scanning
    void stopSIvraScanOnAllTuners();
    void startSIvraScanOnAllTuners();
    void stopSIvraScanOnTuner(int32_t tuner);
    void startSIvraScanOnTuner(int32_t tuner);
    void stopSIvraScan();
    void restartSIvraScan();

    // --- Watchdog counter, process number, power-down
    int32_t startStbSystemWatchdog();
    int32_t feedSystemWatchdog();
    int32_t stopStbSystemWatchdog();
    int32_t processStbPing(COrmelStbShowChannelData* record);
    int32_t writeProcessNumber();
    int32_t powerDown();

    // --- Databases
    int32_t storeDatabases();
    int32_t processStoreDatabases();
    int32_t processStoreConfigurationDatabase();
    int32_t processRestoreToPreviousDatabases(int32_t mask);
    int32_t processRestoreFactorySettings();
    int32_t renameOldDatabases();
    int32_t checkDatabaseIntegrity(const char* folder, const char* name);
    int32_t checkDatabaseOnlineIntegrity(const char* folder, const char* name);

    // Sets a static stop flag once (installed nowhere).
    static void signal_handler(int signal);

    // The first controller constructed, until it is destroyed.
    static std::atomic<COrmelStb*> runTime;
    static std::atomic<int32_t> tunerCount;

private:
    void applyBoardConfiguration();
    // Runs the handler of a request and answers it by the rule of its code.
    void dispatchRequest(COrmelStbCommand* command, COrmelStbShowChannelData* record);
    int32_t runHandler(Command code, COrmelStbShowChannelData* record, COrmelStbCommand* command);
    // The notice path of StbException commands.
    void processNotice(COrmelStbCommand* command);
    int32_t sendNoticeCopy(int32_t code, const COrmelStbShowChannelData* record);
    int32_t startWithScanningOff(const std::function<int32_t()>& startJob);
    int32_t writeCounter(unsigned long value);
    // Posts a notice command into the command buffer under the buffer's lock; DFB_DEAD
    // once the buffer is released.
    static DFBResult postNotice(COrmelStbCommand* command);
    // The engine of tuner 0, or null.
    COrmelStbSivraInterface* sivraOfTuner0();

    IDirectFBDisplayLayer* qtDisplayLayer_ = nullptr;
    IDirectFBSurface* qtSurface_ = nullptr;
    std::atomic<bool> systemWdActive_{false};
    int32_t ledGpio_ = 24;
    int32_t antennaPowerGpio_ = -1;
    int32_t antennaPowerStatus_ = 0;
    int32_t antennaPowerOnValue_ = 1;
    int32_t ledActiveLow_ = 0;
    KvQSTBResizeInterface* resize_ = nullptr;
    std::atomic<bool> started_{false};
    COrmelStbLog* log_ = nullptr;
    std::atomic<bool> mainThreadStatus_{false};
    std::unique_ptr<COrmelStbMainThread> mainThread_;
    std::unique_ptr<COrmelStbPelkoWrapperInterface> pelko_;
    std::unique_ptr<COrmelDFBInterface> display_;
    std::unique_ptr<COrmelStbDvbInterface> dvb_;
    std::unique_ptr<COrmelStbResolutionInterface> resolution_;
    std::unique_ptr<COrmelStbSoundInterface> sound_;
    int32_t maxTuners_ = 1;
    int32_t maxDvb_ = 6;
    std::atomic<bool> commandLoopRun_{false};
    IDirectFBEventBuffer* commandBuffer_ = nullptr;
    IDirectFBEventBuffer* replyBuffer_ = nullptr;
    IDirectFB* dfb_ = nullptr;
    std::unique_ptr<COrmelStbDatabaseInterface> channelInfoDB_;
    COrmelStbUtilities utilities_;
    std::unique_ptr<Led_control> led_;
    std::atomic<QObject*> noticeReceiver_{nullptr};
    unsigned long watchdogCounter_ = 0;
    std::mutex watchdogMutex_;
    std::atomic<bool> stopActive_{false};
    std::unique_ptr<COrmelStbJobManagerInterface> jobManager_;
    bool hdSupported_ = true;
    std::atomic<int32_t> stbState_{STB_STATE_CREATED};
    char configName_[64] = {};
    bool hdmiPresent_ = true;
    bool displayPresent_ = false;
    bool pr15r18_ = false;
};
