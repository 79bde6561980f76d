/*
 * Turns the box clock's wall time into named texts for listeners. A timer event runs tick(), which
 * compares the new time of day with lastTime, signals a jump, and publishes the hour before the
 * minute and the minute before the current time. The constructor publishes a first text and enters
 * the object in timeDP, through which getInstance() finds it again.
 */
#include "KvQDataTimeProvider.h"

#include <chrono>

#include "KvQShapeCanvas.h"
#include "clock/clock.h"

KvQDataTimeProvider* KvQDataTimeProvider::timeDP = nullptr;
const std::string KvQDataTimeProvider::CURRENT_TIME = "CURRENT_TIME";
const std::string KvQDataTimeProvider::MINUTE_CHANGE_TIME = "MINUTE_CHANGE_TIME";
const std::string KvQDataTimeProvider::HOUR_CHANGE_TIME = "HOUR_CHANGE_TIME";
const std::string KvQDataTimeProvider::DAY_CHANGE_TIME = "DAY_CHANGE_TIME";

QDateTime KvQDataTimeProvider::now() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        stb::clock::boxClock().wall().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

KvQDataTimeProvider* KvQDataTimeProvider::getInstance() {
    // The constructor stores itself in timeDP, so the result of new needs no assignment here.
    if (!timeDP) new KvQDataTimeProvider();
    return timeDP;
}

KvQDataTimeProvider::KvQDataTimeProvider() {
    timeDP = this;
    const QDateTime t = now();
    if (t.date().year() == 1970) {
        timeText = QStringLiteral("--:--");
        lastTime = QTime(0, 0, 0, 0);
    } else {
        lastTime = t.time();
        timeText = lastTime.toString(timeFormat);
    }
    setDataByName(CURRENT_TIME, timeText);
    timerId = startTimer(1000);
}

KvQDataTimeProvider::~KvQDataTimeProvider() {
    if (timeDP == this) timeDP = nullptr;
}

void KvQDataTimeProvider::publish(const std::string& n, const QString& v) {
    KvQShapeCanvas* c = KvQShapeCanvas::CANVAS;
    // The canvas may not exist yet. With its updates off, whatever the listeners change is painted
    // together afterwards.
    if (c) c->setUpdatesEnabled(false);
    setDataByName(n, v);
    if (c) c->setUpdatesEnabled(true);
}

void KvQDataTimeProvider::tick() {
    const QDateTime dt = now();
    const QTime T = dt.time();
    if (dt.date().year() != 1970) {
        const bool newMinute = T.minute() != lastTime.minute();
        // While lastTime lies in the first minute of the day, as after a start in 1970, the 1000
        // ms timer stays. A change from 10:04 to 10:05 switches to 20000 ms.
        if (newMinute && !(lastTime >= QTime(0, 0) && lastTime < QTime(0, 1))) {
            killTimer(timerId);
            timerId = startTimer(20000);
            intervalMs = 20000;
        }
        const int day = 24 * 3600 * 1000;
        const int last = lastTime.msecsSinceStartOfDay(), cur = T.msecsSinceStartOfDay();
        // Away from midnight, a step of more than 60000 ms or any step back is a jump: from
        // 10:00:00 to 10:01:30, 36060000 < 36090000.
        if ((last + 60000) % day < cur || cur < last) emit systemTimeChanged();
        if (T.hour() != lastTime.hour()) publish(HOUR_CHANGE_TIME, T.toString(timeFormat));
        if (newMinute) publish(MINUTE_CHANGE_TIME, T.toString(timeFormat));
        // Replaced only now, since the comparisons above need the previous tick's time.
        lastTime = T;
        timeText = T.toString(timeFormat);
    } else {
        timeText = QStringLiteral("--:--");
    }
    publish(CURRENT_TIME, timeText);
}
