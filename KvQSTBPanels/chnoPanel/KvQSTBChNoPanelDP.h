#pragma once
// The channel-number entry's provider: the digits typed so far (at most three, never a
// leading 0), the channels whose number begins with them (at most eleven, from the
// configuration database: user numbers, or logical numbers with displayLCN), and the
// commit timer that changes the channel once the digits name one. The proxy listens for
// CHNO_PANEL_CHANNEL_CHANGE and CHNO_PANEL_HIDE; EXIT clears the entry.
//
// GUI thread only; the commit timer is a box-clock timer of the GUI thread.
#include <QString>
#include <QStringList>

#include <string>

#include "KvQBoxTimer.h"
#include "KvQSTBProxyPanels.h"

class KvQSTBChNoPanelDP : public KvQSTBChNoProvider {
    Q_OBJECT
public:
    static const std::string CHNO_PANEL_CHANNEL_NO, CHNO_PANEL_CHANNEL_NOLIST, CHNO_PANEL_CHANNEL_NAMELIST,
        CHNO_PANEL_CHANNEL_CHANGE, CHNO_PANEL_HIDE;
    static constexpr int kCommitEvent = 0x7C000 + 1;  // the viewer's number is complete
    static constexpr int kSoonMs = 256;               // one channel named exactly
    static constexpr int kWaitMs = 3300;              // longer numbers begin with the digits too
    static constexpr int kMaxDigits = 3;
    static constexpr int kMaxRows = 11;

    KvQSTBChNoPanelDP();

    // Digit keys (0x30..0x39), LEFT, RIGHT, OK, EXIT and the commit event.
    void handleRemoteEvent(int code) override;
    void close() override { commitTimer.stop(); }
    virtual void handleDataEvent(const std::string&) {}

    void fetchChannelList();
    void handleNewChList();

    const QString& typedDigits() const { return digits; }
    int rows() const { return matchCount; }
    KvQBoxTimer& timer() { return commitTimer; }

public slots:
    void callChannelChange();

private:
    QString digits;
    QStringList numbers, names;
    int matchCount = 0;
    KvQBoxTimer commitTimer;
};
