#pragma once
// The signal information page's provider: the current channel's names and frequency,
// read on each activation, and, refreshed while the page is shown, the received stream's
// line (aspect, video and audio modes) and the five-sample means of the signal strength,
// SNR and BER. It asks the core for the signal quality (GetSignalQuality), waits for the
// reply, publishes and asks again 200 ms (box clock) later; while a channel change is
// under way it publishes an empty line and zeros and looks again every 500 ms.
//
// GUI thread only: the view makes it, makes it its provider and deletes it; the core's
// replies come as events. Replies to an earlier request are dropped with their record
// handed back; events other than replies go to QObject.
#include <QString>

#include <string>

#include "KvQBoxTimer.h"
#include "KvQDataProvider.h"

class COrmelStbShowChannelData;

class KvQSTBMenuSystemInfoPanelDP : public KvQDataProvider {
    Q_OBJECT
public:
    static const std::string SYSINFO_PANEL_NAME, SYSINFO_CHANNEL_NAME, SYSINFO_PROVIDER_NAME, SYSINFO_CHANNEL_FREQ,
        SYSINFO_STREAM_ASPECT, SYSINFO_SNR_LABLE, SYSINFO_SNR_BAR, SYSINFO_STRENGTH_LABLE, SYSINFO_STRENGTH_BAR,
        SYSINFO_BER_LABLE, SYSINFO_BER_BAR, SYSINFO_STRENGTH_NUMBER, SYSINFO_BER_NUMBER;
    static constexpr int EVT_ACTIVATE_INFO_PANEL = 0x7C000 + 1;
    static constexpr int EVT_DEACTIVATE_INFO_PANEL = 0x7C000 + 2;
    static constexpr int kPollMs = 200, kChangeWaitMs = 500;

    KvQSTBMenuSystemInfoPanelDP();
    ~KvQSTBMenuSystemInfoPanelDP() override;

    bool event(QEvent* e) override;
    void handleRemoteEvent(int code) override;
    void close() override { refreshTimer.stop(); }
    // The values read once per activation.
    void onShowPanel();

    // The aspect text of a stream's ratio ("16:9", "4:3", "14:9", " - " for 0, else the
    // number).
    static QString aspectText(double ratio);

    QString streamCaption;
    QString frequencyUnit;
    int pendingRequestId = -1;
    KvQBoxTimer refreshTimer;
    bool active = false;
    float berHistory[5] = {0, 0, 0, 0, 0};
    float snrHistory[5] = {0, 0, 0, 0, 0};
    float strengthHistory[5] = {0, 0, 0, 0, 0};

public slots:
    void callRefreshSystemInfo();

private:
    void publishReply(COrmelStbShowChannelData* r);
};
