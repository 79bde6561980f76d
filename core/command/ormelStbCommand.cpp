/*
 * Moves a command and its answer between threads by posting a DirectFB user event whose data
 * pointer is the command itself. init() numbers the command and fills that event once; send()
 * posts it for the request and again for the answer. The reply methods store their result before
 * calling send(), because once posted the object may already be in use, or deleted, on another
 * thread. The ID counter and the live count are shared by all commands and therefore atomic.
 */
#include "ormelStbCommand.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ormelStbCodes.h"
#include "ormelStbLog.h"
#include "ormelStbShowChannelData.h"

namespace {
std::atomic<uint32_t> gIdCounter{0};
std::atomic<int> gLiveCommands{0};

constexpr int kNameSlots = 50;
// Indexed by command code, so the order must match the Command enum. Unused slots are null.
const char* const kCommandNames[kNameSlots] = {
    "ShowChannel", "ScanChannels", "GetSignalQuality", "CheckTuners", "StartChannelInfo",
    "StartFrequencyScan", "PowerDown", "VolumeUp", "VolumeDown", "Mute",
    "SetResolution", "SetAspectRatio", "SetAutoScale", "SetDebug", "StbException",
    "GetVideoStatus", "StbPing", "GetFreeMem", "StartRecord", "StartTimeShift",
    "Stop", "Seek", "StartVideo", "Pause", "Resume",
    "ManagePiP", "StoreDatabases", "StoreConfigurationDatabase", "RestoreToPreviousDatabases",
    "RestoreFactorySettings", "SetAudioChannelMode", "RestartAudio", "SetAudioDelay",
    "SetAnalogOutputType", "StartMediaJob", "ChangeMediaSource", "SetScartWSS",
};
const char* const kReplyNames[kNameSlots] = {"OK", "Failure", "NonReply"};
}  // namespace

COrmelStbCommand::COrmelStbCommand() {
    ++gLiveCommands;
    init();
}

COrmelStbCommand::COrmelStbCommand(Command code, QObject* sender, void* commandData, DataType commandDataType,
                                   IDirectFBEventBuffer* replyBuffer) {
    ++gLiveCommands;
    // Has to come before the assignments, since init() clears the sender, the command data and its
    // type.
    init();
    code_ = code;
    sender_ = sender;
    commandData_ = commandData;
    commandDataType_ = commandDataType;
    replyBuffer_ = replyBuffer;
    ormelLog(O_STB_LOG_TRC, "COrmelStbCommand::COrmelStbCommand(): sender=%p ReplyBuffer=%p\n",
             static_cast<void*>(sender), static_cast<void*>(replyBuffer));
}

COrmelStbCommand::~COrmelStbCommand() {
    ormelLog(O_STB_LOG_INF, "COrmelStbCommand::~COrmelStbCommand(): Delete  command %p\n", static_cast<void*>(this));
    // Owned promises that the pointer is a payload record, as the cast is unchecked. A record with
    // its delete flag cleared outlives the command.
    if (commandDataType_ == Owned && commandData_) {
        auto* record = static_cast<COrmelStbShowChannelData*>(commandData_);
        if (record->getDelete()) {
            ormelLog(O_STB_LOG_INF, "COrmelStbCommand::~COrmelStbCommand() Delete ChannelData %p\n", commandData_);
            delete record;
        }
    }
    // An Integer reply must not get here: its pointer field holds a number such as 119, not an
    // address to free.
    if (replyDataType_ == Owned && replyData_) {
        ormelLog(O_STB_LOG_INF, "COrmelStbCommand::~COrmelStbCommand()Free Reply-data %p\n", replyData_);
        std::free(replyData_);
    }
    if (next_) {
        ormelLog(O_STB_LOG_INF, "Delete next command %p\n", static_cast<void*>(next_));
        // Each successor deletes its own successor in turn, so the recursion is as deep as the
        // chain is long.
        delete next_;
        next_ = nullptr;
    }
    --gLiveCommands;
}

int COrmelStbCommand::liveCommands() { return gLiveCommands.load(); }

// Releases nothing and leaves the code and reply buffer as they are.
int COrmelStbCommand::init() {
    id_ = static_cast<int32_t>(nextEventID());
    reply_ = NonReply;
    commandData_ = nullptr;
    replyData_ = nullptr;
    replyDataType_ = NotOwned;
    commandDataType_ = NotOwned;
    sender_ = nullptr;
    std::memset(&event_, 0, sizeof event_);
    event_.user.clazz = DFEC_USER;
    event_.user.type = O_STB_COMMAND_EVENT_TYPE;
    event_.user.data = this;
    prev_ = nullptr;
    next_ = nullptr;
    return 0;
}

uint32_t COrmelStbCommand::nextEventID() {
    uint32_t current = gIdCounter.load();
    uint32_t next;
    // When another thread advances the counter first, the exchange fails and reloads current, so
    // next is computed anew and no two threads get the same ID.
    do {
        next = current + 1;
        if (next == 0) next = 1;
    } while (!gIdCounter.compare_exchange_weak(current, next));
    return next;
}

void COrmelStbCommand::setEventIDCounter(uint32_t value) { gIdCounter.store(value); }

int COrmelStbCommand::getErrorCode() {
    return static_cast<int>(reinterpret_cast<intptr_t>(getReplyData()));
}

COrmelStbShowChannelData* COrmelStbCommand::stampAnswer() {
    auto* record = static_cast<COrmelStbShowChannelData*>(commandData_);
    if (!record) return nullptr;
    // Overwrites whatever the record held in these four fields. The data type is not consulted, so
    // command data must be a payload record or null even when not owned.
    record->setErrorCode(getErrorCode());
    record->setID(id_);
    record->setCommand(code_);
    record->setSender(sender_);
    return record;
}

DFBResult COrmelStbCommand::send(IDirectFBEventBuffer* buffer) {
    ormelLog(O_STB_LOG_INF, "COrmelStbCommand::send() ID=%d buffer=%p\n", id_, static_cast<void*>(buffer));
    if (!buffer) return DFB_INVARG;
    return buffer->PostEvent(buffer, &event_);
}

int COrmelStbCommand::replyOK() {
    reply_ = OK;
    replyData_ = nullptr;
    replyDataType_ = NotOwned;
    return send(replyBuffer_);
}

int COrmelStbCommand::replyError(int code) {
    reply_ = Failure;
    // Widening through intptr_t keeps the sign, so -1 comes back as -1 from getErrorCode().
    replyData_ = reinterpret_cast<void*>(static_cast<intptr_t>(code));
    replyDataType_ = Integer;
    return send(replyBuffer_);
}

int COrmelStbCommand::sendReply(Reply reply, void* data, DataType dataType) {
    const char* name = getReplyName(reply);
    ormelLog(O_STB_LOG_INF, "COrmelStbCommand::sendReply() reply=%s data=%p datatype=%d\n", name ? name : "?", data,
             static_cast<int>(dataType));
    reply_ = reply;
    replyData_ = data;
    replyDataType_ = dataType;
    return send(replyBuffer_);
}

const char* COrmelStbCommand::getCommandName(int code) {
    return code >= 0 && code < kCommandCount ? kCommandNames[code] : nullptr;
}

const char* COrmelStbCommand::getReplyName(int reply) {
    return reply >= 0 && reply < kReplyCount ? kReplyNames[reply] : nullptr;
}

const char* COrmelStbCommand::commandNameOrUnknown(int code) {
    const char* name = getCommandName(code);
    return name ? name : "?";
}
