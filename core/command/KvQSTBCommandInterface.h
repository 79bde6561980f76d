/*
 * Gives command holders an abstract way to read a request and answer it, which COrmelStbCommand
 * implements by posting itself back. The enum values are also table indexes there, so numbers and
 * names must stay in step.
 */
#pragma once
// The GUI side's view of a command in flight, and the command and reply codes that the
// GUI and the core share.
#include <cstdint>

class QObject;

class KvQSTBCommandInterface {
public:
    enum Command {
        ShowChannel = 0,
        ScanChannels = 1,
        GetSignalQuality = 2,
        CheckTuners = 3,
        StartChannelInfo = 4,
        StartFrequencyScan = 5,
        PowerDown = 6,
        VolumeUp = 7,
        VolumeDown = 8,
        Mute = 9,
        SetResolution = 10,
        SetAspectRatio = 11,
        SetAutoScale = 12,
        SetDebug = 13,
        StbException = 14,
        GetVideoStatus = 15,
        StbPing = 16,
        GetFreeMem = 17,
        StartRecord = 18,
        StartTimeShift = 19,
        Stop = 20,
        Seek = 21,
        StartVideo = 22,
        Pause = 23,
        Resume = 24,
        ManagePiP = 25,
        StoreDatabases = 26,
        StoreConfigurationDatabase = 27,
        RestoreToPreviousDatabases = 28,
        RestoreFactorySettings = 29,
        SetAudioChannelMode = 30,
        RestartAudio = 31,
        SetAudioDelay = 32,
        SetAnalogOutputType = 33,
        StartMediaJob = 34,
        ChangeMediaSource = 35,
        SetScartWSS = 36,
    };
    // One more than the last code, because getCommandName() uses it as an exclusive bound: 36
    // yields "SetScartWSS", 37 yields null. A new code needs this count raised and a name at the
    // same position in the table.
    static constexpr int kCommandCount = 37;

    // NonReply is what init() sets, so a command reads 2 until an answer is stored.
    enum Reply { OK = 0, Failure = 1, NonReply = 2 };
    static constexpr int kReplyCount = 3;

    virtual ~KvQSTBCommandInterface() = default;
    virtual int32_t getID() = 0;
    virtual QObject* getSender() = 0;
    virtual Command getCode() = 0;
    virtual Reply getReply() = 0;
    virtual void* getCommandData() = 0;
    virtual void* getReplyData() = 0;
    virtual int replyError(int code) = 0;
    virtual int replyOK() = 0;
    virtual int getErrorCode() = 0;
};
