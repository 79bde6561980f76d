// The controller's construction, board configuration, start, stop and destruction, the
// command thread "STBmain", and the small services the rest of the core reads from it.
#include "ormelStb.h"

#include <cxxabi.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devport/chip_ioctls.h"
#include "devport/devport.h"
#include "dfb/event_wait.h"
#include "ormelDFBInterface.h"
#include "ormelStbCodes.h"
#include "ormelStbCommand.h"
#include "ormelStbDatabaseInterface.h"
#include "ormelStbDvbInterface.h"
#include "ormelStbException.h"
#include "ormelStbJobManagerInterface.h"
#include "ormelStbLog.h"
#include "ormelStbParts.h"
#include "ormelStbPelkoWrapperInterface.h"
#include "ormelStbResolutionInterface.h"
#include "ormelStbShowChannelData.h"
#include "ormelStbSoundInterface.h"

// Ties display, sound, tuners, jobs and the audio/video wrapper together for one board and
// processes commands one at a time on "STBmain". The constructor selects the board and makes the
// first parts; runSTB then goes through initSTB and startSTB, which starts the thread. Commands
// and notices share one DirectFB event buffer, which commandLoop empties through getCommand into
// processCommand. Direct operations bypass that queue and run on the caller's thread. The buffer
// must exist before the thread starts, and stopSTB ends the thread before it stops what its
// commands use.
std::atomic<COrmelStb*> COrmelStb::runTime{nullptr};
std::atomic<int32_t> COrmelStb::tunerCount{1};

namespace {

constexpr const char* kDefaultConfiguration = "pelko_lmx7304sq";
constexpr const char* kChannelInfoDatabase = "/tmp/dvb_info.db";
constexpr const char* kFrameBufferDevice = "/dev/fb0";
// startSTB looks once at first and then up to four more times, each after a 10 ms sleep, so it
// gives up after about 40 ms.
constexpr int kFrameBufferLooks = 4;
constexpr int kFrameBufferLookMs = 10;
constexpr int kLoopSleepMs = 10;
constexpr int kCommandWaitMs = 100;

// One row of the board table. An antennaGpio of -1 means the board cannot switch antenna power,
// and antennaOnValue is the pin level that turns it on, so 0 stands for a pin that is driven low
// for on.
struct Board {
    const char* name;
    int ledGpio;
    bool ledActiveLow;
    int antennaGpio;
    int antennaOnValue;
    bool hdSupported;
    bool hdmiPresent;
    bool displayPresent;
};

// Compared in this order; the first exact match applies.
const Board kBoards[] = {
    {"LMX7304SQ", 12, true, 24, 0, true, true, false},
    {"dir226", 12, true, 24, 0, false, true, false},
    {"pelko_lmx7304sq", 12, true, 24, 0, true, true, false},
    {"ormel_wfr", 24, false, -1, 1, true, true, false},
    {"KT5093", 24, false, -1, 1, true, true, false},
    {"rqx518kwa", 36, true, 24, 0, true, false, true},
};

// The notice buffer is reached from any thread; it is cleared under this lock before the
// command buffer is released, so a late notice is dropped instead of posted into freed memory.
std::mutex gNoticeBufferMutex;
// Borrowed from the controller's commandBuffer_, which is what gets released; null means that
// notices have nowhere to go.
IDirectFBEventBuffer* gStaticEventBuffer = nullptr;

std::atomic<bool> gSignalStop{false};

}  // namespace

// Stays in main_Thread until the command loop ends, and only then runs the base class's Execute.
// The owner is the controller that initSTB passed in as this, which the cast relies on.
void COrmelStbMainThread::Execute(void* argument) {
    static_cast<COrmelStb*>(owner_)->main_Thread(argument);
    COrmelThread::Execute(argument);
}

COrmelStb::COrmelStb() {
    COrmelStb* none = nullptr;
    // The first living controller becomes the shared one; a later one leaves the pointer as it is.
    runTime.compare_exchange_strong(none, this);
    try {
        const char* name = std::getenv("CONFIG_NAME");
        std::snprintf(configName_, sizeof configName_, "%s", name ? name : kDefaultConfiguration);
        applyBoardConfiguration();

        const COrmelStbParts parts = ormelStbParts();
        // Checked before the first factory is called, because initSTB later calls the tuner,
        // resolution and display factories without asking again. The channel database is not
        // required here; getChannelInfoDB copes without it.
        if (!parts.pelkoWrapper || !parts.sound || !parts.jobManager || !parts.dvb || !parts.resolution ||
            !parts.display) {
            ormelLog(O_STB_LOG_ERR, " COrmelStb::COrmelStb () audio/video, tuner or job parts not installed\n");
            throw static_cast<int>(O_STB_START_FAILURE);
        }
        led_ = std::make_unique<Led_control>(ledGpio_, ledActiveLow_);
        mainThreadStatus_.store(false);
        started_.store(false);
        maxTuners_ = 1;
        maxDvb_ = 6;
        sound_.reset(parts.sound());
        jobManager_.reset(parts.jobManager());
        stopActive_.store(false);
        pelko_.reset(parts.pelkoWrapper());
        pr15r18_ = false;
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the registration
        // has to be withdrawn here. The exchange leaves another controller's registration in
        // place.
        COrmelStb* self = this;
        runTime.compare_exchange_strong(self, nullptr);
        throw;
    }
}

void COrmelStb::applyBoardConfiguration() {
    // Neutral values first, with no antenna pin; a matching row then overwrites the pin settings.
    // An unknown name throws from here, through the constructor.
    antennaPowerStatus_ = 0;
    ledGpio_ = 24;
    antennaPowerGpio_ = -1;
    antennaPowerOnValue_ = 1;
    ledActiveLow_ = 0;
    const Board* board = nullptr;
    for (const Board& b : kBoards) {
        // The comparison is exact, including case. "LMX7304SQ" and "pelko_lmx7304sq" have equal
        // values but stay separate rows, since runSTB treats the names differently.
        if (std::strcmp(configName_, b.name) == 0) {
            board = &b;
            break;
        }
    }
    if (!board) {
        ormelLog(O_STB_LOG_ERR, " COrmelStb::COrmelStb () unsupported configuration \n");
        started_.store(false);
        throw static_cast<int>(O_STB_START_FAILURE);
    }
    ledGpio_ = board->ledGpio;
    ledActiveLow_ = board->ledActiveLow ? 1 : 0;
    antennaPowerGpio_ = board->antennaGpio;
    antennaPowerOnValue_ = board->antennaOnValue;
    hdSupported_ = board->hdSupported;
    hdmiPresent_ = board->hdmiPresent;
    displayPresent_ = board->displayPresent;
    ormelLog(O_STB_LOG_TRC, " COrmelStb::COrmelStb () started configuration %s (supportHD=%d HDMIpresent=%d)\n",
             configName_, hdSupported_, hdmiPresent_);
    ormelLog(O_STB_LOG_INF, "%s ledGPIO=%d antennaPowerGPIO=%d antennaPowerStatus=%d antennaPowerOnValue=%d ledOFF=%d\n",
             configName_, ledGpio_, antennaPowerGpio_, antennaPowerStatus_, antennaPowerOnValue_, ledActiveLow_);
}

COrmelStb::~COrmelStb() {
    // A stop that has already taken place leaves both flags false, so neither line repeats it. The
    // second line covers a command thread that runs while started_ is not set.
    if (started_.load()) stopSTB();
    if (mainThreadStatus_.load()) stopStbMainThread();
    // The tuner manager goes first: once its engines are gone no callback can reach the
    // job manager or post into the buffers released below.
    dvb_.reset();
    display_.reset();
    resolution_.reset();
    mainThread_.reset();
    sound_.reset();
    channelInfoDB_.reset();
    led_.reset();
    jobManager_.reset();
    pelko_.reset();
    releaseEventBuffers(nullptr);
    std::printf("COrmelStb::~COrmelStb(): EXIT\n");
    std::fflush(stdout);
    COrmelStb* self = this;
    runTime.compare_exchange_strong(self, nullptr);
}

bool COrmelStb::isRqx518kwaConfiguration() const { return std::strcmp(configName_, "rqx518kwa") == 0; }

// ---------------------------------------------------------------------------------------
// Event buffers

int32_t COrmelStb::initEventBuffers(void*) {
    // Needs dfb_ to be set. A failure on the command buffer ends the call before anything is
    // published for notices.
    if (!dfb_) return DFB_INVARG;
    DFBResult r = dfb_->CreateEventBuffer(dfb_, &commandBuffer_);
    if (r != DFB_OK) {
        commandBuffer_ = nullptr;
        return r;
    }
    // If just the reply buffer fails, its error is returned, yet the command buffer is kept and
    // published.
    r = dfb_->CreateEventBuffer(dfb_, &replyBuffer_);
    if (r != DFB_OK) replyBuffer_ = nullptr;
    std::lock_guard<std::mutex> lock(gNoticeBufferMutex);
    gStaticEventBuffer = commandBuffer_;
    return r;
}

// Can be called again at no cost, as each pointer is set to null after its release. Pending
// commands are deleted before their buffer goes.
int32_t COrmelStb::releaseEventBuffers(void*) {
    {
        std::lock_guard<std::mutex> lock(gNoticeBufferMutex);
        // The shared pointer is cleared only if it refers to this controller's buffer, so a second
        // controller that goes away does not cut off the first one's notices.
        if (gStaticEventBuffer == commandBuffer_) gStaticEventBuffer = nullptr;
    }
    if (commandBuffer_) {
        clearCommandEventBuffer(commandBuffer_);
        commandBuffer_->Release(commandBuffer_);
        commandBuffer_ = nullptr;
    }
    if (replyBuffer_) {
        clearCommandEventBuffer(replyBuffer_);
        replyBuffer_->Release(replyBuffer_);
        replyBuffer_ = nullptr;
    }
    return 0;
}

DFBResult COrmelStb::postNotice(COrmelStbCommand* command) {
    // The lock is kept through the send, so the buffer cannot be released between the check and
    // the post. On DFB_DEAD the command has not been sent and is not deleted here.
    std::lock_guard<std::mutex> lock(gNoticeBufferMutex);
    command->setReplyBuffer(gStaticEventBuffer);
    if (!gStaticEventBuffer) return DFB_DEAD;
    return command->send(gStaticEventBuffer);
}

IDirectFBEventBuffer* COrmelStb::getFromQtEventBufferStatic() {
    std::lock_guard<std::mutex> lock(gNoticeBufferMutex);
    return gStaticEventBuffer;
}

// ---------------------------------------------------------------------------------------
// Start and stop

int32_t COrmelStb::runSTB(void* dfb, COrmelStbShowChannelData* startRecord, KvQSTBResizeInterface* resize) {
    // Stored first because startSTB passes it on to the display's init.
    resize_ = resize;
    initSTB(static_cast<IDirectFB*>(dfb));
    int32_t r = startSTB(startRecord);
    if (r != 0) return r;
    // Scart is switched on for these two boards before the decoders are initialised; a failure
    // there ends the start with the general start code.
    if (std::strcmp(configName_, "LMX7304SQ") == 0 || std::strcmp(configName_, "rqx518kwa") == 0) {
        r = scartSwitch(1);
        if (r != 0) {
            ormelLog(O_STB_LOG_ERR, "COrmelStb::startSTB(): error while scartSwitch %d \n", r);
            return O_STB_START_FAILURE;
        }
    }
    pelko_->initPelkoVideo(0);
    enterStbRunningState();
    // After an earlier stop of this controller the flag is still set, and commandLoop takes no
    // command while it is. Clearing it here, after the decoders are ready, opens the queue.
    stopActive_.store(false);
    ormelLog(O_STB_LOG_INF, "COrmelStb::runSTB(): STB kxivitatud \n");
    // Last step, so a start that failed leaves no process number behind.
    writeProcessNumber();
    return 0;
}

int32_t COrmelStb::initSTB(IDirectFB* dfb) {
    processCheckTuners(nullptr);
    const COrmelStbParts parts = ormelStbParts();
    try {
        mainThread_ = std::make_unique<COrmelStbMainThread>(this);
        startStbSystemWatchdog();
        dvb_.reset(parts.dvb(maxDvb_, getAvailableTuners()));
    } catch (...) {
        std::printf("STB allocation failure!\n");
        std::fflush(stdout);
        throw;
    }
    resolution_.reset(parts.resolution());
    // The display receives plain pointers to the tuner layer and the resolution manager, so both
    // have to be built before it.
    display_.reset(parts.display(dfb, dvb_.get(), resolution_.get()));
    pelko_->initPelkoDVR(dfb);
    return 0;
}

// Failures leave in two ways: a missing frame buffer or a failed thread start returns a code,
// while a sound failure throws. A caller has to handle both.
int32_t COrmelStb::startSTB(COrmelStbShowChannelData* startRecord) {
    setQtExceptionMessageReceiver(startRecord ? startRecord->getSender() : nullptr);
    bool frameBuffer = utilities_.fileExists(kFrameBufferDevice);
    for (int look = 0; !frameBuffer && look < kFrameBufferLooks; ++look) {
        utilities_.millisleep(kFrameBufferLookMs);
        frameBuffer = utilities_.fileExists(kFrameBufferDevice);
    }
    if (!frameBuffer) return O_STB_DIRECTFB_FATAL_ERROR;

    display_->outputInit(startRecord);
    display_->init(startRecord, resize_);
    int32_t r = initSound();
    if (r != 0) {
        ormelLog(O_STB_LOG_ERR, "COrmelStb::startSTB(): error while starting sound implementation %d \n", r);
        ORMEL_THROW(O_STB_SOUND_FAILURE);
    }
    // The thread comes after display and sound. It takes commandBuffer_ as it stands when it
    // begins, and with a null buffer it would never receive a command.
    r = startStbMainThread(nullptr);
    if (r != 0) {
        ormelLog(O_STB_LOG_ERR, "COrmelStb::startSTB(): error while starting STB main thread %d \n", r);
        return O_STB_START_FAILURE;
    }
    // Until this is set, stopSTB returns 0 without doing anything.
    started_.store(true);
    feedSystemWatchdog();
    return 0;
}

int32_t COrmelStb::stopSTB() {
    ormelLog(O_STB_LOG_TRC, "COrmelStb::stopSTB(): ENTER \n");
    if (!started_.load()) return 0;
    // Set before the thread is stopped, so that "STBmain" takes no further command from the queue
    // while the one in hand finishes.
    stopActive_.store(true);
    // "STBmain" ends first: the command it is processing finishes before the jobs, the
    // device layer and DirectFB that it uses are stopped.
    stopStbMainThread();
    try {
        stopSIvraScan();
    } catch (COrmelStbException* e) {
        ormelLog(O_STB_LOG_ERR, "COrmelStb::stopSTB(): stopping the scans failed %d\n", e->getCode());
        delete e;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        ormelLog(O_STB_LOG_ERR, "COrmelStb::stopSTB(): stopping the scans failed\n");
    }
    // Device callbacks may still raise notices during this call. They are queued behind the ended
    // loop and deleted when the buffer is released.
    jobManager_->stopAllJobs();
    pelko_->closeWrapper();
    terminateDirectfb();
    started_.store(false);
    stopStbSystemWatchdog();
    return 0;
}

// ---------------------------------------------------------------------------------------
// "STBmain"

int32_t COrmelStb::startStbMainThread(void* argument) {
    if (mainThreadStatus_.load()) return 0;
    if (!mainThread_) return O_STB_START_FAILURE;
    // Has to be set before Start, or the new thread could see the old false value and leave its
    // loop at once.
    commandLoopRun_.store(true);
    const int r = mainThread_->Start(argument);
    mainThreadStatus_.store(r == 0);
    return r;
}

int32_t COrmelStb::stopStbMainThread() {
    // Makes a second stop harmless, as the status is false once the first one has run.
    if (!mainThreadStatus_.load() || !mainThread_) return 0;
    main_ThreadTerm();
    // Cuts the loop's 100 ms wait short; the loop sees the cleared flag right after.
    if (commandBuffer_) commandBuffer_->WakeUp(commandBuffer_);
    const int r = mainThread_->Stop();
    mainThreadStatus_.store(false);
    return r;
}

void COrmelStb::main_ThreadTerm() { commandLoopRun_.store(false); }

int32_t COrmelStb::main_Thread(void*) {
    utilities_.threadRename("STBmain");
    commandLoop(commandBuffer_);
    return 0;
}

void COrmelStb::commandLoop(IDirectFBEventBuffer* buffer) {
    while (commandLoopRun_.load()) {
        pthread_testcancel();
        // While a stop is under way nothing more is taken out. What is still queued is deleted,
        // not processed.
        COrmelStbCommand* command = stopActive_.load() ? nullptr : getCommand(buffer);
        if (command) {
            pthread_testcancel();
            {
                // A stop that outlasts its limit cancels "STBmain"; the command it is in
                // (a database copy, a tuning wait) finishes first and the cancel ends the
                // thread right after it, so nothing is left half done.
                COrmelCancelHold hold;
                processCommand(command);
            }
            pthread_testcancel();
            // The next command is taken at once: a zap posted right after another command
            // (the GUI asks for the status, then the viewer presses the next channel) would
            // otherwise wait the pause out before its tuning and its filters.
            continue;
        }
        // No command (the wait timed out or failed, or a stop is under way): a pause, so
        // that a wait that fails at once is no busy loop.
        utilities_.millisleep(kLoopSleepMs);
    }
    // Reached when the loop ends by its flag. A cancelled thread does not get here, and its
    // leftovers are deleted by releaseEventBuffers.
    clearCommandEventBuffer(buffer);
    ormelLog(O_STB_LOG_TRC, "COrmelStb::commandLoop EXIT \n");
}

COrmelStbCommand* COrmelStb::getCommand(IDirectFBEventBuffer* buffer) {
    if (!buffer) return nullptr;
    // The result of the wait is not needed: after a timeout or a WakeUp there is simply no event,
    // which HasEvent reports.
    stb::dfb::waitForEventWithTimeout(buffer, 0, kCommandWaitMs);
    if (buffer->HasEvent(buffer) != DFB_OK) return nullptr;
    DFBEvent event;
    std::memset(&event, 0, sizeof event);
    if (buffer->GetEvent(buffer, &event) != DFB_OK) return nullptr;
    ormelLog(O_STB_LOG_INF, "COrmelStb::getCommand() event class=%d type=%u data=%p\n", int(event.clazz),
             event.user.type, event.user.data);
    // An event of another kind has already been removed from the buffer at this point and is
    // dropped. The caller sees null, as if nothing had arrived.
    if (event.clazz == DFEC_USER && event.user.type == O_STB_COMMAND_EVENT_TYPE)
        return static_cast<COrmelStbCommand*>(event.user.data);
    return nullptr;
}

void COrmelStb::clearCommandEventBuffer(IDirectFBEventBuffer* buffer) {
    if (!buffer) return;
    // Every pending event goes: a command left behind would be lost with the buffer.
    while (buffer->HasEvent(buffer) == DFB_OK) {
        DFBEvent event;
        std::memset(&event, 0, sizeof event);
        // Leaves the loop if an event is reported but cannot be fetched, which would otherwise
        // repeat without end.
        if (buffer->GetEvent(buffer, &event) != DFB_OK) break;
        if (event.clazz == DFEC_USER && event.user.type == O_STB_COMMAND_EVENT_TYPE && event.user.data)
            delete static_cast<COrmelStbCommand*>(event.user.data);
    }
}

// ---------------------------------------------------------------------------------------
// Tuner count

int32_t COrmelStb::processCheckTuners(int32_t* count) {
    setTunerCount(getMaxTuners());
    if (count) *count = maxTuners_;
    return 0;
}

int32_t COrmelStb::setTunerCount(int32_t n) {
    // With maxTuners_ at 1, as the constructor sets it, a count of 2 is refused and tunerCount
    // keeps its old value.
    if (n > maxTuners_) {
        ormelLog(O_STB_LOG_ERR, "COrmelStb::setTunerCount(): more tuners than the box has\n");
        return O_STB_TUNER_COUNT_ERROR;
    }
    tunerCount.store(n);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Services

COrmelStb::VideoMode COrmelStb::getCurrentVideoScaleMode() {
    // display_ exists only from initSTB on; before that, this and the next two queries answer with
    // fixed defaults.
    return display_ ? display_->getCurrentScale() : KvQSTBOutputInterface::VIDEO_MODE_NORMAL;
}

COrmelStb::Resolution COrmelStb::getCurrentStbResolution() {
    return display_ ? display_->getCurrentResolution() : KvQSTBOutputInterface::RES_UNKNOWN;
}

COrmelStb::Ratio COrmelStb::getCurrentAspectRatio() {
    return display_ ? display_->getCurrentAspectRatio() : KvQSTBOutputInterface::RATIO_16_9;
}

void COrmelStb::getDestinationRectangle(int32_t& width, int32_t& height) {
    // Works on the numeric order of the Resolution enum, so inserting or moving a value there
    // changes the result here. 0 to 3 give 1280x720 and 4 to 7 give 1920x1080, while
    // RES_640x480x60p lies outside both ranges and gets 720x576.
    const int r = getCurrentStbResolution();
    if (r >= 0 && r <= 3) {
        width = 1280;
        height = 720;
    } else if (r >= 4 && r <= 7) {
        width = 1920;
        height = 1080;
    } else {
        width = 720;
        height = 576;
    }
    ormelLog(O_STB_LOG_INF, "%s destination rectangle %dx%d\n", __func__, width, height);
}

// No null check as for display_ or dvb_, because the constructor already fills sound_ from its
// factory.
int COrmelStb::getCurrentSoundVolumeLevel() { return sound_->getSoundVolumeLevel(); }
int32_t COrmelStb::restoreCurrentSoundVolume() { return sound_->setCurrentSoundVolume(); }
int32_t COrmelStb::setSoundVolumeDown() { return sound_->setSoundVolumeDown(); }
int COrmelStb::getAudioDelay() { return sound_->getCurrentAudioDelay(); }
void COrmelStb::setAudioDelay(int milliseconds) { sound_->setCurrentAudioDelay(milliseconds); }
int32_t COrmelStb::initSound() { return sound_->initSound(); }

void COrmelStb::terminateDirectfb() {
    if (display_) display_->terminate();
}

COrmelStbVideoInterface* COrmelStb::getTVjobVideoManager() {
    return jobManager_ ? jobManager_->getTVjobVideoManager() : nullptr;
}

const char* COrmelStb::getPathToDatabase(int databaseID) {
    return databaseID == CHANNEL_INFO_DATABASE ? kChannelInfoDatabase : nullptr;
}

COrmelStbDatabaseInterface* COrmelStb::getChannelInfoDB() {
    // Opened on first use and then kept. A failed attempt is not remembered, so the next call
    // tries again; the caller gets null meanwhile.
    if (channelInfoDB_) return channelInfoDB_.get();
    const COrmelStbParts parts = ormelStbParts();
    try {
        if (parts.channelDatabase) channelInfoDB_.reset(parts.channelDatabase(getPathToDatabase(CHANNEL_INFO_DATABASE)));
    } catch (COrmelStbException* e) {
        delete e;
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled "STBmain" must unwind
    } catch (...) {
    }
    if (!channelInfoDB_) ormelLog(O_STB_LOG_ERR, " COrmelStb::getChannelInfoDB() Database object creation failed\n");
    return channelInfoDB_.get();
}

int32_t COrmelStb::getChannelFrequency(unsigned channel, int32_t& frequency) {
    // The output is 0 unless the lookup succeeded, even if the query wrote something before it
    // failed.
    frequency = 0;
    COrmelStbDatabaseInterface* db = getChannelInfoDB();
    if (!db) return O_STB_DATABASE_FAILURE;
    const int r = db->sqlGetFreqForChannel(frequency, channel);
    if (r != 0) frequency = 0;
    return r;
}

int32_t COrmelStb::setProviderName(const char* name) { return dvb_ ? dvb_->setProviderName(name, 0) : 0; }

int32_t COrmelStb::setTunerStatus(int32_t tuner, bool busy) { return dvb_ ? dvb_->setTunerStatus(tuner, busy) : 0; }

// ---------------------------------------------------------------------------------------
// Direct operations

int32_t COrmelStb::setAntennaPower(int32_t on) {
    ormelLog(O_STB_LOG_INF, "%s ENTER current =%d new val=%d\n", __func__, antennaPowerStatus_, on);
    // On a board without the pin the request counts as done, and the stored status stays as it
    // was.
    if (antennaPowerGpio_ == -1) return 0;
    const int fd = stb::devport::open("/dev/phStbGpio", O_RDWR);
    if (fd < 0) {
        ormelLog(O_STB_LOG_ERR, "%s Failed to open GPIO device\n", __func__);
        return O_STB_UNEXPECTED_EXCEPTION;
    }
    // The pin must be selected on this descriptor before the write, which carries nothing but the
    // level.
    if (stb::devport::ioctl(fd, stb::chip::kGpioSelectPin, antennaPowerGpio_) < 0) {
        ormelLog(O_STB_LOG_ERR, "%s failed to set gpioline\n", __func__);
        stb::devport::close(fd);
        return O_STB_UNEXPECTED_EXCEPTION;
    }
    const bool powerOn = (on & 1) != 0;
    // With an on value of 0, as on LMX7304SQ, on=1 writes '0' and on=2, whose bit 0 is clear,
    // writes '1'. With an on value of 1 the levels are the other way round.
    const bool high = powerOn ? antennaPowerOnValue_ == 1 : antennaPowerOnValue_ != 1;
    const char level = high ? '1' : '0';
    stb::devport::write(fd, &level, 1);
    stb::devport::close(fd);
    // Updated only after the device was opened and the pin selected, so those failures leave the
    // earlier status standing.
    antennaPowerStatus_ = on & 1;
    ormelLog(O_STB_LOG_INF, "%s EXIT antennaPowerStatus =%d new \n", __func__, antennaPowerStatus_);
    return 0;
}

void COrmelStb::setDisplayString(const char* text) {
    // A null text is treated as an empty one, so strlen and the log line always have a string to
    // work on.
    const char* shown = text ? text : "";
    ormelLog(O_STB_LOG_INF, "%s displayPresent=%d size=%d string=|%s| \n", __func__, displayPresent_,
             int(std::strlen(shown)), shown);
    if (!displayPresent_) return;
    const int fd = stb::devport::open("/dev/fp_led", O_RDWR);
    if (fd < 0) {
        ormelLog(O_STB_LOG_ERR, "Failed to open front display device %s\n", "/dev/fp_led");
        return;
    }
    stb::devport::write(fd, shown, std::strlen(shown));
    stb::devport::close(fd);
}

int32_t COrmelStb::scartSwitch(int32_t on) {
    if (on != 0 && on != 1) return O_STB_BAD_PARAMETER;
    return pelko_->pelkoScartSwitch(on);
}

int32_t COrmelStb::getCurrentDecoderTime(int32_t channel, unsigned int* first, unsigned int* second) {
    uint8_t device = 0;
    // The clock belongs to a device, not to a channel, so the channel is translated first. If that
    // fails, the outputs are not written and -1 is returned.
    if (jobManager_->getPelkoDeviceByChannelNr(channel, device) != 0) return -1;
    return pelko_->pelkoGetStcClock(device, first, second);
}

int32_t COrmelStb::setSignalStrengthOKlevel(int32_t tuner, int32_t level) {
    // Before the tuner layer exists the call does nothing and returns 0. Later, an exception from
    // the tuner layer is turned into its code, so that a missing tuner such as number 3 on a
    // one-tuner box gives O_STB_NO_SUCH_TUNER.
    if (!dvb_) return 0;
    try {
        return dvb_->getTunerInstance(tuner)->setSignalStrengthOKlevel(level);
    } catch (COrmelStbException* e) {
        const int code = e->getCode();
        delete e;
        return code;
    }
}

void COrmelStb::signal_handler(int signal) {
    if (gSignalStop.exchange(true)) return;
    std::printf("COrmelStb::signal_handler() Stopping Command Loop ... (signal %d)\n", signal);
}
