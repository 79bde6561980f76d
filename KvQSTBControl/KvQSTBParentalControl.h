#pragma once
// The parental time lock: outside the daily window of allowed hours, with time control
// on, viewing needs the parental PIN; a wrong PIN, BACK or no answer sends the box to
// standby. Checked at every new minute of the clock provider while the box is on, and by
// the proxy at start-up and whenever the box leaves standby. Holds no state of its own.
//
// GUI thread only. getInstance creates the one lock (no parent); it lives until exit.
#include <QObject>
#include <QString>
#include <QTime>

#include "KvQDataProviderInterface.h"

class KvQSTBParentalPeer;

class KvQSTBParentalControl : public QObject, public KvQDataListenerInterface {
    Q_OBJECT
public:
    static KvQSTBParentalControl* singelton;
    static constexpr int kOkAction = 1;
    static constexpr int kBackAction = 10;
    static constexpr int kPromptTimeoutMs = 10000;
    static constexpr int kWrongPinNoticeMs = 3000;

    static KvQSTBParentalControl* getInstance();
    ~KvQSTBParentalControl() override;

    void setPeer(KvQSTBParentalPeer* peer) { peer_ = peer; }

    // Checks the current minute; true when it opened the PIN prompt.
    bool parentalTimeLock();
    void handleDataEvent(const std::string& name) override;

    // Whether viewing is allowed at a time of day by the window from-to, both ends
    // included. A window whose start is later than its end runs over midnight
    // (22:00-06:00 allows 23:30 and 05:00, not 12:00). An unparsable end counts as
    // earlier than every time, as the comparison always did.
    static bool insideWindow(const QTime& now, const QTime& from, const QTime& to);

public slots:
    void passwordInput(QString input, int actionId);

private:
    KvQSTBParentalControl();
    // The time of day to check: the provider's last minute, or the clock itself before
    // the first change of minute; invalid while the clock is not set.
    static QTime currentMinute();

    KvQSTBParentalPeer* peer_ = nullptr;
};
