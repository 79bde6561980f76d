#pragma once
// One request in flight, its answer, or a notice of the core. The object travels between
// threads inside a DirectFB user event (type 123456) whose data is the object itself, so
// the same command goes to the core and comes back.
//
// Ownership: the creator hands a command over by posting it; whoever takes it out of an
// event buffer owns it until it posts it on; the last holder deletes it. The payload
// record goes with the command only when the command data type is Owned and the
// record's delete flag is set. A command deletes its successor in the chain.
//
// Threads: one thread uses a command at a time. The ID counter is shared by every thread
// that creates commands and is advanced atomically.
#include <directfb.h>

#include <cstdint>

#include "KvQSTBCommandInterface.h"

class COrmelStbShowChannelData;

class COrmelStbCommand : public KvQSTBCommandInterface {
public:
    // How the command holds its command data and its reply data.
    enum DataType {
        NotOwned = 0,  // someone else owns it
        Integer = 1,   // a plain integer (a failure code) stored in the pointer field
        Owned = 2,     // command data: a payload record; reply data: a malloc'ed block
    };

    COrmelStbCommand();
    COrmelStbCommand(Command code, QObject* sender, void* commandData, DataType commandDataType,
                     IDirectFBEventBuffer* replyBuffer);
    ~COrmelStbCommand() override;
    COrmelStbCommand(const COrmelStbCommand&) = delete;
    COrmelStbCommand& operator=(const COrmelStbCommand&) = delete;

    int init();
    // 1, 2, ... wrapping past the largest unsigned value back to 1; never 0.
    static uint32_t nextEventID();
    // Sets the counter that nextEventID() advances (tests of the wrap-around).
    static void setEventIDCounter(uint32_t value);
    // Commands that exist now, in the whole process (shows a command left in a buffer).
    static int liveCommands();

    int32_t getID() override { return id_; }
    QObject* getSender() override { return sender_; }
    int setSender(QObject* sender) {
        sender_ = sender;
        return 0;
    }
    Command getCode() override { return code_; }
    int setCode(Command code) {
        code_ = code;
        return 0;
    }
    Reply getReply() override { return reply_; }
    void setReply(Reply reply) { reply_ = reply; }
    void* getCommandData() override { return commandData_; }
    void setCommandData(void* data) { commandData_ = data; }
    void* getReplyData() override { return replyData_; }
    void setReplyData(void* data) { replyData_ = data; }
    DataType getCommandDataType() const { return commandDataType_; }
    void setCommandDataType(DataType t) { commandDataType_ = t; }
    DataType getReplyDataType() const { return replyDataType_; }
    void setReplyDataType(DataType t) { replyDataType_ = t; }
    IDirectFBEventBuffer* getReplyBuffer() const { return replyBuffer_; }
    void setReplyBuffer(IDirectFBEventBuffer* buffer) { replyBuffer_ = buffer; }
    COrmelStbCommand* getNextCommand() const { return next_; }
    void setNextCommand(COrmelStbCommand* next) { next_ = next; }
    COrmelStbCommand* getPrevCommand() const { return prev_; }
    void setPrevCommand(COrmelStbCommand* prev) { prev_ = prev; }
    DFBEvent* getDFBEvent() { return &event_; }

    // The reply data as an integer: 0 after replyOK, the failure code after replyError.
    int getErrorCode() override;
    // Stamps the answer into the payload record as its receiver reads it (failure code, ID,
    // code and sender of this command) and returns the record; null without one. Called by
    // the thread that took the answer out of the reply buffer.
    COrmelStbShowChannelData* stampAnswer();

    // Posts this command into buffer; DirectFB's result (DFB_INVARG for no buffer).
    DFBResult send(IDirectFBEventBuffer* buffer);
    int replyOK() override;
    int replyError(int code) override;
    int sendReply(Reply reply, void* data, DataType dataType);

    // Names of the tables; null for a value without a name.
    static const char* getCommandName(int code);
    static const char* getReplyName(int reply);
    // Never null: "?" where there is no name, for log lines.
    static const char* commandNameOrUnknown(int code);

private:
    void* commandData_;
    void* replyData_;
    DataType replyDataType_;
    DataType commandDataType_;
    DFBEvent event_;
    int32_t id_;
    Command code_ = ShowChannel;
    Reply reply_;
    QObject* sender_;
    IDirectFBEventBuffer* replyBuffer_ = nullptr;
    COrmelStbCommand* prev_;
    COrmelStbCommand* next_;
};
