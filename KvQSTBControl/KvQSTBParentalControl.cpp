/*
 * Turns the clock provider's minute changes into a check of the allowed hours and, outside them,
 * into a PIN prompt whose answer decides whether viewing goes on. handleDataEvent leads to
 * parentalTimeLock, which takes the time from currentMinute and asks insideWindow. The prompt does
 * not block: its answer arrives later in passwordInput. The settings and the PIN flag live in the
 * peer, so nothing is checked until setPeer has been called.
 */
#include "KvQSTBParentalControl.h"

#include "KvQDataTimeProvider.h"
#include "KvQSTBDatabase.h"
#include "KvQSTBParentalPeer.h"

KvQSTBParentalControl* KvQSTBParentalControl::singelton = nullptr;

namespace {
const QString kFormat = QStringLiteral("hh:mm");
}

KvQSTBParentalControl* KvQSTBParentalControl::getInstance() {
    if (!singelton) singelton = new KvQSTBParentalControl();
    return singelton;
}

KvQSTBParentalControl::KvQSTBParentalControl() {
    KvQDataTimeProvider::getInstance()->addDataListener(KvQDataTimeProvider::MINUTE_CHANGE_TIME, this);
}

KvQSTBParentalControl::~KvQSTBParentalControl() {
    if (KvQDataTimeProvider::timeDP)
        KvQDataTimeProvider::timeDP->removeDataListener(KvQDataTimeProvider::MINUTE_CHANGE_TIME, this);
    if (singelton == this) singelton = nullptr;
}

bool KvQSTBParentalControl::insideWindow(const QTime& now, const QTime& from, const QTime& to) {
    // QTime orders an invalid time before every valid one.
    auto before = [](const QTime& a, const QTime& b) {
        if (!a.isValid()) return b.isValid();
        return b.isValid() && a < b;
    };
    // With 22:00-06:00, 23:30 passes by the first test and 05:00 by the second, while 12:00 fails
    // both. An unreadable end skips this branch: without a start, viewing is allowed from midnight
    // up to the end; without an end, no valid time passes.
    if (from.isValid() && to.isValid() && before(to, from))
        return !before(now, from) || !before(to, now);  // over midnight
    return !before(now, from) && !before(to, now);
}

QTime KvQSTBParentalControl::currentMinute() {
    KvQDataTimeProvider* clock = KvQDataTimeProvider::getInstance();
    const QString* minute = clock->getDataByName(KvQDataTimeProvider::MINUTE_CHANGE_TIME);
    if (minute && *minute != KvQDataProvider::emptyMessage()) {
        if (*minute == QLatin1String("--:--")) return QTime();
        return QTime::fromString(*minute, kFormat);
    }
    // No change of minute seen yet (the check at start-up): the clock tells the time.
    const QDateTime now = KvQDataTimeProvider::now();
    if (now.date().year() == 1970) return QTime();
    const QTime t = now.time();
    // Seconds are dropped so that the end minute counts in full: 20:00:30 would otherwise lie
    // after an end of 20:00.
    return QTime(t.hour(), t.minute());
}

bool KvQSTBParentalControl::parentalTimeLock() {
    if (!peer_ || peer_->pinEntered() || peer_->allowTimeControl() != 1) return false;
    const QTime now = currentMinute();
    if (!now.isValid()) return false;  // the clock is not set
    if (insideWindow(now, QTime::fromString(peer_->allowFromTime(), kFormat),
                     QTime::fromString(peer_->allowToTime(), kFormat)))
        return false;
    const QString help = KvQSTBDatabase::db ? KvQSTBDatabase::db->getLangItemById(262) : QString();
    // No default entry: a PIN is never offered ready-made.
    peer_->showNumericPanel(help, QStringLiteral("/opt/zad/bin/key.svg"), QStringLiteral("9999"), QString(),
                            QStringLiteral(".*"), true, kOkAction, kBackAction, kPromptTimeoutMs);
    return true;
}

void KvQSTBParentalControl::handleDataEvent(const std::string&) {
    if (!peer_ || peer_->standby()) return;
    parentalTimeLock();
}

void KvQSTBParentalControl::passwordInput(QString input, int actionId) {
    if (!peer_) return;
    if (actionId == kOkAction && peer_->pinMatches(input)) {
        // From here on parentalTimeLock returns early, so later minutes do not prompt while the
        // flag stays set.
        peer_->setPinEntered();
        return;
    }
    if (actionId == kOkAction) {
        const QString text = KvQSTBDatabase::db ? KvQSTBDatabase::db->getLangItemById(263) : QString();
        peer_->handleNotifyMessage(text, kWrongPinNoticeMs);
    }
    // Reached by BACK and time-out without a notice, and by a wrong PIN after one.
    peer_->powerDown();
}
