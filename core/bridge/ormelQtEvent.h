#pragma once
// The Qt event that brings an answer or a notice to its receiver on the GUI thread. It
// carries the payload record; Qt deletes the event after delivery, the record outlives it
// (the receiver owns records whose delete flag is set). A notice record the core made
// for this event alone goes with the event when no receiver ever took it: Qt deletes
// events still queued for an object that goes, or at the application's end.
#include <QEvent>

#include "ormelStbShowChannelData.h"

class COrmelQtEvent : public QEvent {
public:
    explicit COrmelQtEvent(int type) : QEvent(static_cast<QEvent::Type>(type)) {}
    ~COrmelQtEvent() override {
        if (ownedUntilTaken_ && !taken_) delete data_;
    }
    COrmelQtEvent(const COrmelQtEvent&) = delete;
    COrmelQtEvent& operator=(const COrmelQtEvent&) = delete;

    // Taking the record hands it to the receiver.
    COrmelStbShowChannelData* getData() const {
        taken_ = true;
        return data_;
    }
    // ownedUntilTaken: the record is the event's until a receiver takes it.
    void setData(COrmelStbShowChannelData* data, bool ownedUntilTaken = false) {
        data_ = data;
        ownedUntilTaken_ = ownedUntilTaken;
        taken_ = false;
    }

private:
    COrmelStbShowChannelData* data_ = nullptr;
    bool ownedUntilTaken_ = false;
    mutable bool taken_ = false;
};
