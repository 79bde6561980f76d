#pragma once
// The stored user channel ("userChannelNo" in the configuration database) as the settings
// object writes it. A zap publishes the channel before its ShowChannel goes out; the
// database write (milliseconds, at times far more) is held until the current event's
// handling is done, so the core gets the change first. A held write is never lost: it
// lands at the next turn of the event loop, or earlier when a later write of the channel,
// a user switch, the configuration store, a restore, the power-down or the shut-down asks
// for it (flush). GUI thread only.
#include <QObject>
#include <QString>
#include <QTimer>

class KvQSTBChannelStore : public QObject {
public:
    KvQSTBChannelStore();
    ~KvQSTBChannelStore() override;

    // Writes the channel now; a held write is superseded.
    void storeNow(int value, const QString& text);
    // Holds the write until the next turn of the event loop or a flush.
    void storeLater(int value, const QString& text);
    // Writes a held channel, if any.
    void flush();
    bool pending() const { return held; }

private:
    void write(int value, const QString& text);

    QTimer timer;
    bool held = false;
    int heldValue = 0;
    QString heldText;
};
