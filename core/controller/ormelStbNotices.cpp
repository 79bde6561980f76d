// Notices and internal events. A notice travels as a StbException command through the
// core's own command buffer, so "STBmain" handles it in order with the commands, and then
// goes to the GUI's notice receiver through the reply buffer.
#include <cxxabi.h>

#include <cstdint>
#include <mutex>
#include <new>

#include "ormelStb.h"
#include "ormelStbCodes.h"
#include "ormelStbCommand.h"
#include "ormelStbException.h"
#include "ormelStbJobManagerInterface.h"
#include "ormelStbLog.h"
#include "ormelStbShowChannelData.h"

namespace {
using Cmd = KvQSTBCommandInterface;

// The change bits of notice 3004 and what each becomes, in the order they are sent.
struct ChangeBit {
    int32_t bit;
    int32_t notice;
};
const ChangeBit kChangeBits[] = {
    {O_STB_CHANGE_STREAMS, O_STB_STREAMS_CHANGED},
    {O_STB_CHANGE_CHANNELS, O_STB_CHANNELS_CHANGED},
    {O_STB_CHANGE_GUIDE, O_STB_GUIDE_CHANGED},
    {O_STB_CHANGE_EXPORT_DONE, O_STB_EXPORT_DONE},
};
}  // namespace

// ---------------------------------------------------------------------------------------
// Internal events

void COrmelStb::postInternalEvent(int32_t code, void* data) {
    // Without a job manager the event is dropped, and data is not released here.
    if (jobManager_) jobManager_->postInternalEvent(code, data);
}

void COrmelStb::postInternalEventCb(unsigned int code, void* data) {
    // runTime is read once, so the test and the call use the same pointer. With no instance the
    // event is dropped.
    if (COrmelStb* stb = runTime.load()) stb->postInternalEvent(static_cast<int32_t>(code), data);
}

void COrmelStb::changeWSSaspect(int32_t aspect) {
    // The number itself travels in the pointer: aspect 3 arrives as address 3. The handler must
    // cast it back and never dereference or free it.
    postInternalEvent(O_STB_WSS_ASPECT_CHANGE, reinterpret_cast<void*>(static_cast<intptr_t>(aspect)));
}

// ---------------------------------------------------------------------------------------
// Raising notices (any thread)

int32_t COrmelStb::messageToPostOffice(int32_t code, int32_t jobID) {
    ormelLog(O_STB_LOG_INF, "%s ENTER code=%d id=%d\n", __func__, code, jobID);
    try {
        auto* record = new COrmelStbShowChannelData();
        // Marks the record as one to be deleted along with its command; sendExceptionMessage also
        // tests this flag before it frees a record it could not send.
        record->setDelete(true);
        record->setImmediate(code);
        if (jobID != 0) record->setJobID(jobID);
        // A post that fails in there is only logged, so the 0 below does not prove that the notice
        // was queued.
        sendExceptionMessage(record, true);
    } catch (abi::__forced_unwind&) {
        // Thread cancellation unwinds as this exception; the catch-all below would swallow it, and
        // the runtime then aborts the process.
        throw;
    } catch (...) {
        return O_STB_ALLOCATION_FAILURE;
    }
    return 0;
}

// With owned true the record is handed over and the caller must not touch it afterwards. With
// owned false a copy is sent and the caller keeps its own.
void COrmelStb::sendExceptionMessage(COrmelStbShowChannelData* record, bool owned) {
    COrmelStbShowChannelData* carried = record;
    if (!owned) {
        carried = new (std::nothrow) COrmelStbShowChannelData();
        if (!carried) {
            ormelLog(O_STB_LOG_ERR, "COrmelStb::sendExceptionMessage(): could not forward command\n");
            return;
        }
        carried->copy(record);
        carried->setDelete(true);
    }
    auto* command =
        new (std::nothrow) COrmelStbCommand(Cmd::StbException, nullptr, carried, COrmelStbCommand::Owned, nullptr);
    if (!command) {
        ormelLog(O_STB_LOG_ERR, "COrmelStb::sendExceptionMessage(): could not forward command\n");
        if (carried->getDelete()) delete carried;
        return;
    }
    // After a successful post the command belongs to the buffer and is deleted by its handler, so
    // it must not be used here again.
    if (postNotice(command) != DFB_OK) {
        // Not in any buffer: nobody else will delete it (nor the record it owns).
        ormelLog(O_STB_LOG_ERR, "COrmelStb::sendExceptionMessage(): could not forward command\n");
        delete command;
    }
}

// Takes over the record, or makes an empty one for null. Returns the result of the send; failures
// before that are logged and thrown on to the caller.
int32_t COrmelStb::sendExceptionMessageToQt(int32_t code, COrmelStbShowChannelData* record) {
    try {
        if (!record) {
            record = new (std::nothrow) COrmelStbShowChannelData();
            if (!record) ORMEL_THROW(O_STB_ALLOCATION_FAILURE);
        }
        // Overwrites the code the record came with, so one record can be sent on under another
        // notice number.
        record->setImmediate(code);
        auto* command = new COrmelStbCommand(Cmd::StbException, getQtExceptionMessageReceiver(), record,
                                             COrmelStbCommand::Owned, commandBuffer_);
        // Logged before the send, because a posted record may already be gone.
        ormelLog(O_STB_LOG_TRC, "COrmelStb::sendExceptionMessageToQt() notice=%d job=%d\n", record->getImmediate(),
                 record->getJobID());
        const DFBResult r = command->send(replyBuffer_);
        if (r != DFB_OK) delete command;  // not posted: it and its record would be lost
        return r;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        ormelLog(O_STB_LOG_ERR, "COrmelStb::sendExceptionMessageToQt(): could not forward command\n");
        throw;
    }
}

// ---------------------------------------------------------------------------------------
// Handling notices ("STBmain")

int32_t COrmelStb::sendNoticeCopy(int32_t code, const COrmelStbShowChannelData* record) {
    // The original belongs to the incoming command, which processNotice deletes, so the receiver
    // needs a record of its own.
    auto* copy = new COrmelStbShowChannelData();
    copy->copy(record);
    copy->setDelete(true);
    return sendExceptionMessageToQt(code, copy);
}

// Nonzero means the notice failed and makes processNotice report it. Send results are ignored
// here, so a full reply buffer does not count as failure, but an exception does.
int32_t COrmelStb::processExceptionMessage(COrmelStbShowChannelData* record) {
    const int32_t code = record->getImmediate();
    ormelLog(O_STB_LOG_TRC, "processExceptionMessage() Event =%d\n", code);
    switch (code) {
    case O_STB_INDEX_FILE_CORRUPTED:
        ormelLog(O_STB_LOG_ERR, "Got event O_STB_INDEX_FILE_CORRUPTED\n");
        sendNoticeCopy(code, record);
        break;
    case O_STB_JOB_STOPPED:
        ormelLog(O_STB_LOG_INF, "Got event O_STB_JOB_STOPPED\n");
        sendNoticeCopy(code, record);
        break;
    case O_STB_JOB_PLAYBACK_END_OF_FILE:
        sendNoticeCopy(code, record);
        break;
    case O_STB_JOB_STOP_END_OF_FILE:
    case O_STB_MEDIA_PLAYBACK_FAILURE:
        // The receiver hears of it before the job is stopped.
        sendNoticeCopy(code, record);
        jobManager_->stopJobByID(record->getJobID(), code);
        break;
    case O_STB_RECORDING_ERROR:
    case O_STB_READ_RECORD_ERROR:
        // The receiver sees one common code for both errors, while the job is stopped with the
        // original one.
        sendNoticeCopy(O_STB_RECORD_ERROR_NOTICE, record);
        jobManager_->stopJobByID(record->getJobID(), code);
        break;
    case O_STB_DATABASE_CHANGED:
        // For this notice the job ID field holds a bit mask. Each known bit set sends its own
        // notice, in table order: two bits give two notices, and a mask of 0 gives none.
        for (const ChangeBit& c : kChangeBits)
            if (record->getJobID() & c.bit) sendExceptionMessageToQt(c.notice, nullptr);
        break;
    case O_STB_SET_DIMENSIONS:
        jobManager_->changeCurrentOutputDimensions(record->getDestination());
        break;
    case O_STB_NOTICE_FAILED:
        return O_STB_NOTICE_FAILED;
    default:
        // Other codes are passed on with a new record, so the job ID and further data of the
        // original do not reach the receiver.
        sendExceptionMessageToQt(code, nullptr);
        break;
    }
    return 0;
}

// Takes ownership of the command. It is deleted once the notice is handled, and on failure its
// record, or a copy, is sent on.
void COrmelStb::processNotice(COrmelStbCommand* command) {
    auto* record = static_cast<COrmelStbShowChannelData*>(command->getCommandData());
    // Only the core raises notices; one that comes with a sender is not ours.
    if (command->getSender() || !record) {
        delete command;
        return;
    }
    bool failed = false;
    try {
        failed = processExceptionMessage(record) != 0;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (COrmelStbException* e) {
        // These exceptions are thrown as pointers, so whoever catches one must delete it.
        delete e;
        ormelLog(O_STB_LOG_ERR, "COrmelStbCommand::StbException EXCEPTION\n");
        failed = true;
    } catch (...) {
        ormelLog(O_STB_LOG_ERR, "COrmelStbCommand::StbException EXCEPTION\n");
        failed = true;
    }
    if (!failed) {
        delete command;  // the receiver got copies or new records
        return;
    }
    // The record that came with the notice goes to the receiver as 5002.
    COrmelStbShowChannelData* failedRecord = record;
    const bool commandOwnsIt = command->getCommandDataType() == COrmelStbCommand::Owned && record->getDelete();
    if (commandOwnsIt) {
        // The flag is lowered so that deleting the command spares the record, then raised again so
        // that the next command frees it.
        record->setDelete(false);
        delete command;
        record->setDelete(true);
    } else {
        failedRecord = new COrmelStbShowChannelData();
        // Copy first: deleting the command may take the record with it.
        failedRecord->copy(record);
        failedRecord->setDelete(true);
        delete command;
    }
    try {
        // Stamps the failure code over the original one. If this send throws as well, the notice
        // is given up, not retried.
        sendExceptionMessageToQt(O_STB_NOTICE_HANDLING_FAILED, failedRecord);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (COrmelStbException* e) {
        delete e;
    } catch (...) {
    }
}
