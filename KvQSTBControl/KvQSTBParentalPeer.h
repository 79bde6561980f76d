#pragma once
// What the parental time lock asks of the rest of the GUI: the settings object (time
// control, the window, the PIN check and the flag that the PIN was entered), the panel
// proxy (standby, notices, power-down) and the numeric entry panel. GUI thread only.
#include <QString>

class KvQSTBParentalPeer {
public:
    virtual ~KvQSTBParentalPeer() = default;
    virtual bool standby() const = 0;
    virtual int allowTimeControl() const = 0;    // 1: the window applies
    virtual QString allowFromTime() const = 0;   // "hh:mm"
    virtual QString allowToTime() const = 0;     // "hh:mm"
    virtual bool pinEntered() const = 0;
    virtual void setPinEntered() = 0;
    // Compares an entry with the stored parental PIN (the PIN module: hashed, in constant
    // time); the entry is not kept.
    virtual bool pinMatches(const QString& entry) const = 0;
    // Opens the numeric entry; its one answer comes back through
    // KvQSTBParentalControl::passwordInput (the BACK action also on time-out).
    virtual void showNumericPanel(const QString& helpText, const QString& icon, const QString& mask,
                                  const QString& defaultText, const QString& pattern, bool hidden, int okAction,
                                  int backAction, int timeoutMs) = 0;
    virtual void handleNotifyMessage(const QString& text, int ms) = 0;
    virtual void powerDown() = 0;
};
