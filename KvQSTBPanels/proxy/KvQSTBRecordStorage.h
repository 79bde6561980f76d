#pragma once
// What a recording's start asks of the USB storage: whether the mounted disk can be
// written and whether it is fit for a recording. The USB storage events install their
// object here; unset, no disk is usable. GUI thread only; the calls examine the mounted
// file system (statfs) and may remove time-shift leftovers, nothing more.
class KvQSTBRecordStorage {
public:
    // isUSBMediaUsable's answers.
    static constexpr int kUsable = 1;
    static constexpr int kTooSmall = 2;   // below 1 GiB
    static constexpr int kTooFull = 3;    // below 100 MiB free
    static constexpr int kNoDisk = 4;

    virtual ~KvQSTBRecordStorage() = default;
    // The mounted disk's file system could be examined and is not read-only.
    virtual bool usbWritable() = 0;
    virtual int isUSBMediaUsable(bool forTimeShift) = 0;

    static KvQSTBRecordStorage* installed;
};

// An information bar with the icons of a running time-shift or recording.
class KvQSTBJobIcons {
public:
    virtual ~KvQSTBJobIcons() = default;
    virtual void hideJobIcons() = 0;  // the time-shift and the record icon
};
