#pragma once
// The Qt event that brings an answer or a notice to its receiver on the GUI thread. It
// carries the payload record; Qt deletes the event after delivery, the record outlives it
// (the receiver owns records whose delete flag is set).
#include <QEvent>

class COrmelStbShowChannelData;

class COrmelQtEvent : public QEvent {
public:
    explicit COrmelQtEvent(int type) : QEvent(static_cast<QEvent::Type>(type)) {}
    COrmelStbShowChannelData* getData() const { return data_; }
    void setData(COrmelStbShowChannelData* data) { data_ = data; }

private:
    COrmelStbShowChannelData* data_ = nullptr;
};
