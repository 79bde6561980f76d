/*
 * Carries requests from the GUI thread to the core and answers back through two DirectFB event
 * buffers that the core supplies. postCommand() wraps a record in a command, remembers its sender
 * under the command ID and sends it. The EvToQt thread takes answers from the other buffer, strips
 * the command and posts the record to this object as a carrier event. Back on the GUI thread,
 * deliver() looks up the receiver and posts the final COrmelQtEvent. The map of waiting requests
 * is touched on the GUI thread alone, so it has no lock; the flags read by both threads are
 * atomics.
 */
#include "interQtStbImpl.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
#include <cstring>

#include "dfb/dfb_setup.h"
#include "dfb/event_wait.h"
#include "ormelQtEvent.h"
#include "ormelStbCodes.h"
#include "ormelStbCommand.h"
#include "ormelStbInterfaceImpl.h"
#include "ormelStbLog.h"
#include "ormelStbShowChannelData.h"
#include "ormelStbUtilities.h"

namespace {
constexpr int kRequestedEventType = 4321;
constexpr int kReplyWaitMs = 100;
constexpr int kLoopSleepMs = 10;
// Far more requests than the GUI ever has waiting; the oldest go beyond it.
constexpr size_t kMaxInFlight = 1024;
}  // namespace

// Hands an answer from "EvToQt" to the bridge on the GUI thread. A carrier that is never
// delivered (the bridge closes first) takes the core's own notice record with it.
class CReplyCarrier : public QEvent {
public:
    CReplyCarrier(int type, COrmelStbShowChannelData* record, int32_t id, QObject* sender, bool coreOwned)
        : QEvent(static_cast<QEvent::Type>(type)), record(record), id(id), sender(sender), coreOwned(coreOwned) {}
    // deliver() clears record once it has passed it on, so only an undelivered one is seen here. A
    // request's record is left alone, as it belongs to its sender or a pool.
    ~CReplyCarrier() override {
        if (record && coreOwned) delete record;
    }
    COrmelStbShowChannelData* record;
    const int32_t id;
    // Kept as an address to compare, not to call: the object may have been deleted since the
    // request was posted.
    QObject* const sender;
    const bool coreOwned;  // made by the core for a notice: the receiver (or we) delete it
};

void CEventToQtThread::Execute(void*) { static_cast<CInterQtStbImpl*>(owner_)->eventToQtThread(); }

CInterQtStbImpl::CInterQtStbImpl(KvQSTBResizeInterface* resize) : resize_(resize) {
    log_ = std::make_unique<COrmelStbLog>();
    log_->start(0);
    utilities_ = std::make_unique<COrmelStbUtilities>();
}

// Also cleans up after a start that failed half way, so each part is checked before it is
// released. DirectFB goes after the core that was given it, and the log goes last because the
// steps before still write to it.
CInterQtStbImpl::~CInterQtStbImpl() {
    ormelLog(O_STB_LOG_TRC, "CInterQtStbImpl::~CInterQtStbImpl() ENTER Stb=%p eventThread=%p\n",
             static_cast<void*>(core_.get()), static_cast<void*>(eventThread_.get()));
    // The reply loop reads the core's buffer: it ends before the core goes.
    stopEventToQtThread();
    if (core_) {
        ormelLog(O_STB_LOG_TRC, "CInterQtStbImpl::~CInterQtStbImpl()  delete Stb\n");
        core_->stopSTB();
        core_.reset();
    }
    if (eventThread_) {
        ormelLog(O_STB_LOG_TRC, "CInterQtStbImpl::~CInterQtStbImpl()  delete eventThread\n");
        eventThread_.reset();
    }
    if (dfb_) {
        dfb_->Release(dfb_);
        dfb_ = nullptr;
    }
    ormelLog(O_STB_LOG_TRC, "CInterQtStbImpl::~CInterQtStbImpl()  delete pUtilities\n");
    utilities_.reset();
    ormelLog(O_STB_LOG_TRC, "CInterQtStbImpl::~CInterQtStbImpl()  delete stbLog\n");
    log_.reset();
    std::printf("CInterQtStbImpl::~CInterQtStbImpl() EXIT\n");
    std::fflush(stdout);
}

int CInterQtStbImpl::start(COrmelStbShowChannelData* startRecord) {
    if (started_.load()) {
        ormelLog(O_STB_LOG_ERR, "Inter has been started already\n");
        return 1;
    }
    // Qt grants 4321 if it is free and otherwise picks another number. A retried start asks again
    // and so gets a different one, which is why receivers must read getQtEventType() after the
    // start. The carrier type is private to the bridge and is registered once.
    qtEventType_ = QEvent::registerEventType(kRequestedEventType);
    if (!carrierType_) carrierType_ = QEvent::registerEventType();
    if (startRecord) log_->changeLevel(startRecord->getImmediate());

    eventThread_ = std::make_unique<CEventToQtThread>(this);
    std::printf("CInterQtStbImpl::start() eventThread %p\n ", static_cast<void*>(eventThread_.get()));

    // Qt 5 has no DirectFB screen to take the instance from: the core gets one of its own,
    // on the chip's system when the box has no frame buffer.
    QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen()
                                                                                     : nullptr;
    if (!screen) {
        ormelLog(O_STB_LOG_ERR, "CInterQtStbImpl::start() DirectFB not installed!\n ");
        return 0;
    }
    // Both sides must reach the larger mode: 1920x1080 gives 1280x720, while 1024x768 is wide
    // enough in neither sense that counts and gives 720x576.
    const QSize desktop = screen->size();
    const stb::dfb::Setup mode = desktop.width() >= 1280 && desktop.height() >= 720 ? stb::dfb::Setup{1280, 720}
                                                                                    : stb::dfb::Setup{720, 576};
    // An instance left by an earlier failed start is used again rather than created twice.
    const DFBResult created = dfb_ ? DFB_OK : stb::dfb::create(&dfb_, mode);
    std::printf("CInterQtStbImpl::start() create STB dfb=%d\n ", int(created));
    if (created != DFB_OK) {
        dfb_ = nullptr;
        ormelLog(O_STB_LOG_ERR, "CInterQtStbImpl::start() DirectFB not installed! DFB=%p\n ", static_cast<void*>(dfb_));
        started_.store(false);
        return 0;
    }

    // A core left by a failed start goes before the next one is made: the first controller
    // of the process becomes the instance the jobs reach, and the old one would clear it
    // when it went after the new one.
    if (core_) {
        core_->stopSTB();
        core_.reset();
    }
    core_ = std::make_unique<COrmelStbInterfaceImpl>();
    core_->setDFB(dfb_);
    if (core_->getStarted()) {
        ormelLog(O_STB_LOG_ERR, "STB has been started already\n");
        return 1;
    }
    ormelLog(O_STB_LOG_TRC, "dfb=%p\n", static_cast<void*>(dfb_));
    // The buffers must exist before the core runs, since its answers go into one of them. A
    // failure from here on leaves core_ in place for the next start or the destructor to remove.
    if (core_->initEventBuffers(nullptr) != DFB_OK) return 0;
    if (core_->runSTB(dfb_, startRecord, resize_) != 0) return 0;

    toStbBuffer_ = core_->getFromQtEventBuffer();
    fromStbBuffer_ = core_->getToQtEventBuffer();
    std::printf("CInterQtStbImpl::start(): toStbBuffer=%p fromStbBuffer=%p\n", static_cast<void*>(toStbBuffer_),
                static_cast<void*>(fromStbBuffer_));
    std::fflush(stdout);
    // The plain address still identifies notices after the receiver is deleted; the QPointer then
    // reads null, so deliver() drops them.
    noticeReceiverAddress_ = startRecord ? startRecord->getSender() : nullptr;
    noticeReceiver_ = noticeReceiverAddress_;

    // Set before the thread starts: a loop that found it false would empty the buffer and end at
    // once.
    loop_.store(true);
    if (eventThread_->Start(nullptr) != 0) {
        loop_.store(false);
        return 0;
    }
    started_.store(true);
    return 1;
}

// Returns 0 without taking the record when the bridge is closing, the core is not running, or the
// record is null or has no sender. On success the record must stay alive and untouched until its
// answer arrives, because the core works on that same object.
int32_t CInterQtStbImpl::postCommand(KvQSTBCommandInterface::Command code, COrmelStbShowChannelData* record) {
    if (closing_.load()) return 0;
    if (!core_ || !core_->getStarted()) {
        std::printf("STB not started! Message will be not forwarded\n");
        std::fflush(stdout);
        return 0;
    }
    if (!record || !toStbBuffer_ || !record->getSender()) return 0;
    auto* command =
        new COrmelStbCommand(code, record->getSender(), record, COrmelStbCommand::NotOwned, fromStbBuffer_);
    ormelLog(O_STB_LOG_INF, " CInterQtStbImpl::postCommand() command=%d to STB\n", int(code));
    // The record is filled in and the ID copied before the send. Afterwards the other threads may
    // change the record or delete the command at any moment.
    record->setID(command->getID());
    record->setCommand(code);
    const int32_t id = command->getID();
    pruneInFlight();
    inFlight_[id] = QPointer<QObject>(record->getSender());
    // On failure the entry and the command go, but the record stays with the caller, as the
    // command was made NotOwned.
    if (command->send(toStbBuffer_) != DFB_OK) {
        inFlight_.erase(id);
        delete command;
        return 0;
    }
    return id;
}

// Runs before each insertion and leaves at most 1023 entries, so the new one makes 1024 at most.
// An answer whose entry was removed finds no request in deliver() and is normally treated as
// orphaned.
void CInterQtStbImpl::pruneInFlight() {
    // A request may never be answered (a scan the engine gives up, a command dropped at a
    // stop): its entry goes once its sender is gone, or when too many have piled up.
    for (auto it = inFlight_.begin(); it != inFlight_.end();)
        it = it->second.isNull() ? inFlight_.erase(it) : std::next(it);
    while (inFlight_.size() >= kMaxInFlight) inFlight_.erase(inFlight_.begin());
}

void CInterQtStbImpl::eventToQtThread() {
    if (utilities_) utilities_->threadRename("EvToQt");
    ormelLog(O_STB_LOG_TRC,
             "CInterQtStbImpl::eventToQtThread(): ENTER PID=%d PPID=%d ============================================\n",
             int(::getpid()), int(::getppid()));
    commandLoop(fromStbBuffer_);
}

void CInterQtStbImpl::commandLoop(IDirectFBEventBuffer* buffer) {
    ormelLog(O_STB_LOG_TRC, " CInterQtStbImpl::commandLoop() enter\n");
    // Returns false when the buffer is empty. True with a null command means an event of another
    // kind was consumed, so the caller goes on to the next one.
    auto take = [buffer](COrmelStbCommand*& command) {
        command = nullptr;
        if (buffer->HasEvent(buffer) != DFB_OK) return false;
        DFBEvent event;
        std::memset(&event, 0, sizeof event);
        if (buffer->GetEvent(buffer, &event) != DFB_OK) return false;
        if (event.clazz == DFEC_USER && event.user.type == O_STB_COMMAND_EVENT_TYPE)
            command = static_cast<COrmelStbCommand*>(event.user.data);
        return true;
    };
    while (loop_.load()) {
        // The wait is bounded so that loop_ is read again even if a wake-up is missed. The inner
        // loop then empties the buffer, and it checks loop_ too, so a stop need not wait for a
        // long queue.
        stb::dfb::waitForEventWithTimeout(buffer, 0, kReplyWaitMs);
        COrmelStbCommand* command = nullptr;
        while (loop_.load() && take(command)) {
            if (!command) continue;  // not a command: dropped
            ormelLog(O_STB_LOG_INF,
                     " CInterQtStbImpl::commandLoop() got command %d back from the core, passing it to Qt with error code %d\n",
                     int(command->getCode()), command->getErrorCode());
            sendToQt(command);
        }
        if (utilities_) utilities_->millisleep(kLoopSleepMs);
    }
    // Everything still queued goes: a command left in the buffer would be lost with it.
    COrmelStbCommand* command = nullptr;
    while (take(command)) delete command;
}

// Runs on the EvToQt thread and uses up the command on every path. A command without a record has
// nothing to deliver and ends here.
void CInterQtStbImpl::sendToQt(COrmelStbCommand* command) {
    if (closing_.load()) {
        delete command;
        return;
    }
    ormelLog(O_STB_LOG_TRC, "CInterQtStbImpl::sendToQt(): STB answer to QT command %d\n", int(command->getCode()));
    COrmelStbShowChannelData* record = command->stampAnswer();
    if (!record) {
        delete command;
        return;
    }
    // Must be read before the delete flag is cleared below, and the ID and sender before the
    // command is deleted. Only a record that its command owns and that is marked for deletion
    // counts as the core's.
    const bool coreOwned = command->getCommandDataType() == COrmelStbCommand::Owned && record->getDelete();
    const int32_t id = command->getID();
    QObject* sender = command->getSender();
    // The record survives even a command that owns it.
    const bool keep = record->getDelete();
    record->setDelete(false);
    delete command;
    record->setDelete(keep);
    ormelLog(O_STB_LOG_TRC,
             "CInterQtStbImpl::sendToQt():SENDER is %p COMMAND ID is %d event type = %d chdata=%p getDelete()=%d\n",
             static_cast<void*>(sender), id, qtEventType_, static_cast<void*>(record), int(record->getDelete()));
    // Whether the sender still exists can only be told on its own (the GUI) thread.
    QCoreApplication::postEvent(this, new CReplyCarrier(carrierType_, record, id, sender, coreOwned));
    ormelLog(O_STB_LOG_TRC, "CInterQtStbImpl::sendToQt(): EXIT\n");
}

// Qt calls this on the GUI thread, where this object lives, and deletes the carrier after it
// returns.
bool CInterQtStbImpl::event(QEvent* e) {
    if (carrierType_ && e->type() == static_cast<QEvent::Type>(carrierType_)) {
        deliver(static_cast<CReplyCarrier*>(e));
        return true;
    }
    return QObject::event(e);
}

// A request is matched by its ID and its entry is removed, so it is answered once. An ID that is
// not in the map is accepted only if its sender is the notice receiver.
void CInterQtStbImpl::deliver(CReplyCarrier* carrier) {
    QPointer<QObject> receiver;
    auto it = inFlight_.find(carrier->id);
    if (it != inFlight_.end()) {
        receiver = it->second;
        inFlight_.erase(it);
    } else if (carrier->sender && carrier->sender == noticeReceiverAddress_) {
        receiver = noticeReceiver_;
    }
    if (closing_.load() || !receiver) {
        ormelLog(O_STB_LOG_INF, "CInterQtStbImpl: answer %d dropped, its receiver is gone\n", carrier->id);
        // A request's record goes back to its pool; the carrier deletes a notice record.
        if (!carrier->coreOwned && carrier->record && orphaned_ && !closing_.load()) {
            // The handler takes the record over, so the carrier must let go of it. With no handler
            // set the record simply stays with its owner.
            orphaned_(carrier->record);
            carrier->record = nullptr;
        }
        return;
    }
    auto* event = new COrmelQtEvent(qtEventType_);
    // Ownership passes on with the flag: a notice record becomes the receiver's to delete.
    // Clearing the carrier's pointer keeps its destructor from deleting a record that is still on
    // its way.
    event->setData(carrier->record, carrier->coreOwned);
    carrier->record = nullptr;
    QCoreApplication::postEvent(receiver.data(), event);
}

void CInterQtStbImpl::stopEventToQtThread() {
    if (!eventThread_ || !eventThread_->isRunning()) return;
    std::printf(" CInterQtStbImpl::eventToQtThreadTerm()\n");
    std::fflush(stdout);
    // Cleared before the wake-up; the other way round, the thread could wake, still see true and
    // wait again.
    loop_.store(false);
    if (fromStbBuffer_) fromStbBuffer_->WakeUp(fromStbBuffer_);
    eventThread_->Stop();
}

// The order matters. closing_ first turns away new requests and makes sendToQt() delete late
// answers; then the thread ends, as it reads a buffer of the core; then the core goes, and
// DirectFB after it.
int CInterQtStbImpl::closeInterface() {
    ormelLog(O_STB_LOG_TRC, "CInterQtStbImpl::close() ENTER\n");
    closing_.store(true);
    ormelLog(O_STB_LOG_TRC, "CInterQtStbImpl::close() stopEventToQtThread\n");
    stopEventToQtThread();
    ormelLog(O_STB_LOG_TRC, "CInterQtStbImpl::close() stop STB\n");
    if (core_) {
        core_->stopSTB();
        ormelLog(O_STB_LOG_TRC, "CInterQtStbImpl::close() delete Stb\n");
        core_.reset();
    }
    toStbBuffer_ = fromStbBuffer_ = nullptr;
    if (eventThread_) {
        ormelLog(O_STB_LOG_TRC, "CInterQtStbImpl::close() delete eventThread %p\n", static_cast<void*>(eventThread_.get()));
        eventThread_.reset();
    }
    if (dfb_) {
        dfb_->Release(dfb_);
        dfb_ = nullptr;
    }
    // Answers handed over but not yet delivered are discarded with their notice records.
    if (carrierType_) QCoreApplication::removePostedEvents(this, carrierType_);
    // The senders' own records are not deleted here; only the waiting entries are forgotten.
    inFlight_.clear();
    started_.store(false);
    ormelLog(O_STB_LOG_TRC, "CInterQtStbImpl::close() EXIT\n");
    return 0;
}

// ---------------------------------------------------------------------------------------
// Direct operations, on the GUI thread

int CInterQtStbImpl::blinkLED(int mode) { return core_ ? core_->blinkLED(mode) : 0; }

// Answers 0 with or without a core, and the core's own result is not passed on.
int CInterQtStbImpl::setLED(int state) {
    if (core_) core_->setLED(state);
    return 0;
}

int CInterQtStbImpl::setAntennaPower(int on) { return core_ ? core_->setAntennaPower(on) : 0; }

// Works on the primary layer of the bridge's own DirectFB instance and needs no core. Out-of-range
// values are clamped before the cast to a byte: 300 becomes 255 and -5 becomes 0, where a bare
// cast would turn 300 into 44.
int CInterQtStbImpl::setOpacity(int opacity) {
    IDirectFBDisplayLayer* layer = nullptr;
    bool ok = dfb_ && dfb_->GetDisplayLayer(dfb_, DLID_PRIMARY, &layer) == DFB_OK;
    if (ok) {
        // DirectFB refuses an opacity change at the shared level, so the administrative level is
        // requested first.
        layer->SetCooperativeLevel(layer, DLSCL_ADMINISTRATIVE);
        ok = layer->SetOpacity(layer, static_cast<u8>(opacity < 0 ? 0 : opacity > 255 ? 255 : opacity)) == DFB_OK;
    }
    if (layer) layer->Release(layer);
    if (!ok) {
        std::printf(" CInterQtStbImpl::setOpacity():  opacity %d failure\n", opacity);
        std::fflush(stdout);
        return -1;
    }
    return 0;
}

int CInterQtStbImpl::setSignalStrengthOKlevel(int tuner, int level) {
    return core_ ? core_->setSignalStrengthOKlevel(tuner, level) : 0;
}

// Without a core it returns -1 and leaves the outputs untouched. Otherwise both are written
// whatever the result, starting from 0, and either pointer may be null.
int CInterQtStbImpl::getMediaPosition(int jobID, int* toStart, int* toEnd) {
    if (!core_) return -1;
    int32_t s = 0, e = 0;
    const int r = core_->getMediaPosition(jobID, s, e);
    if (toStart) *toStart = s;
    if (toEnd) *toEnd = e;
    return r;
}

int CInterQtStbImpl::scartSwitch(int on) { return core_ ? core_->scartSwitch(on) : -1; }

int CInterQtStbImpl::getCurrentDecoderTime(int channel, unsigned int* first, unsigned int* second) {
    return core_ ? core_->getCurrentDecoderTime(channel, first, second) : -1;
}

void CInterQtStbImpl::setDisplayString(const char* text) {
    if (core_) core_->setDisplayString(text);
}

void CInterQtStbImpl::changeWSSaspect(int aspect) {
    if (core_) core_->changeWSSaspect(aspect);
}

// As with the position, year and genre are overwritten even when the core reports an error, but
// not when there is no core.
int CInterQtStbImpl::getMediaDescription(std::string& title, std::string& artist, std::string& album, int& year,
                                         int& genre) {
    if (!core_) return -1;
    int32_t y = 0, g = 0;
    const int r = core_->getMediaDescription(title, artist, album, y, g);
    year = y;
    genre = g;
    return r;
}

// The core's number is cast without translation, so both sides must keep the same values for the
// resolutions.
KvQSTBOutputInterface::Resolution CInterQtStbImpl::getCurrentStbResolution() {
    return core_ ? static_cast<KvQSTBOutputInterface::Resolution>(core_->getCurrentStbResolution())
                 : KvQSTBOutputInterface::RES_UNKNOWN;
}
