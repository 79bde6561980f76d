#pragma once
// The GUI's clock: publishes the time of day ("hh:mm", "--:--" while the date reads 1970)
// under CURRENT_TIME at every tick (1000 ms, then 20000 ms after the first minute
// change), the new minute and hour under their names, and signals clock jumps.
// Reads the box clock's wall time (local time of day).

#include <QDateTime>
#include <QTime>

#include <string>

#include "KvQDataProvider.h"

class KvQDataTimeProvider : public KvQDataProvider {
    Q_OBJECT
public:
    static KvQDataTimeProvider* timeDP;
    static const std::string CURRENT_TIME;
    static const std::string MINUTE_CHANGE_TIME;
    static const std::string HOUR_CHANGE_TIME;
    static const std::string DAY_CHANGE_TIME;

    static KvQDataTimeProvider* getInstance();
    ~KvQDataTimeProvider() override;

    void close() override { blockSignals(true); }
    // One tick, as the timer runs it.
    void tick();
    int tickIntervalMs() const { return intervalMs; }
    // The current local date and time (box clock).
    static QDateTime now();

signals:
    void systemTimeChanged();

protected:
    void timerEvent(QTimerEvent*) override { tick(); }

private:
    KvQDataTimeProvider();
    void publish(const std::string& name, const QString& v);

    QTime lastTime;
    QString timeFormat = QStringLiteral("hh:mm");
    QString timeText;
    int timerId = 0;
    int intervalMs = 1000;
};
