#pragma once
// The antenna tuning page: the viewer picks one raster channel of the VHF and UHF bands;
// the box scans it, shows the signal strength and BER (five-sample means) as bars and
// numbers while the core answers, and lists the TV services that the scan wrote for that
// frequency, refreshed once a second. Live television stops while the page exists and
// comes back when it is hidden: once the outstanding replies are in, after a bound, or
// when the page goes, whichever is first. The first provider found becomes the
// preferred provider when none is set.
//
// GUI thread only. Replies come as events and are matched by their command ID; a reply
// to an earlier request is dropped with its record handed back. Nothing waits in a
// nested event loop.
#include <QString>
#include <QVector>

#include <cstdint>
#include <set>
#include <string>

#include "KvQBoxTimer.h"
#include "KvQSTBPanelFrame.h"

class COrmelStbShowChannelData;
class KvQGUIHorizontalBar;
class KvQGUILabel;
class KvQGUIListView;
class KvQGUIProgressBar;

class KvQSTBAntennaTune : public KvQSTBFramePanel {
    Q_OBJECT
public:
    static const std::string PANEL_NAME, FREQ_LIST, CHANNELS_LIST, FREQ_LABEL, CHANNELS_LABEL, STRENGTH_LABLE,
        STRENGTH_BAR, BER_LABLE, BER_BAR, STRENGTH_NUMBER, BER_NUMBER, HELP_LABEL;
    static constexpr int kRefreshMs = 1000;
    // How long hiding waits for outstanding replies before live television comes back.
    static constexpr int kReturnBoundMs = 3000;

    KvQSTBAntennaTune();
    ~KvQSTBAntennaTune() override;

    bool event(QEvent* e) override;
    void handleKeyPress(QKeyEvent* e) override;
    void setVisible(bool v) override;
    void hidePanel() override;
    void handleDataEvent(const std::string& name) override;
    void dataMiner() override;

    // The raster frequency in Hz of each row of the frequency list.
    const QVector<std::uint32_t>& rowFrequencies() const { return rowFrequencies_; }
    bool requestsOutstanding() const { return !outstanding_.empty(); }
    bool returnPending() const { return returnPending_; }

    KvQGUILabel* titleLabel = nullptr;
    KvQGUIHorizontalBar *upperDivBar = nullptr, *chDivBar = nullptr, *hlpDivBar = nullptr;
    KvQGUIListView* freqList = nullptr;
    KvQGUILabel* channelsLabel = nullptr;
    KvQGUIListView* channelsList = nullptr;
    KvQGUILabel* chosenFreqLabel = nullptr;
    KvQGUILabel *strengthLabel = nullptr, *strengthNumber = nullptr;
    KvQGUIProgressBar* strengthBar = nullptr;
    KvQGUILabel *berLabel = nullptr, *berNumber = nullptr;
    KvQGUIProgressBar* berBar = nullptr;
    KvQGUILabel* helpLabel = nullptr;
    KvQBoxTimer refreshTimer;
    bool measuring = false;
    int scanTuner = 0;
    std::uint32_t tuneFrequency = 0;
    float berHistory[5] = {0, 0, 0, 0, 0};
    float strengthHistory[5] = {0, 0, 0, 0, 0};

public slots:
    void checkForNewChannels() { dataMiner(); }

protected:
    void buildWidgets() override;

private:
    void scanReply(COrmelStbShowChannelData* r);
    void qualityReply(COrmelStbShowChannelData* r);
    void askQuality();
    void returnToChannel();
    void storePreferredProvider(const QString& provider);
    void sent(int id, int& pending);

    QVector<std::uint32_t> rowFrequencies_;
    std::set<int> outstanding_;  // command IDs not answered yet
    int pendingScanId_ = 0, pendingQualityId_ = 0;
    bool returnPending_ = false;
    bool providerStored_ = false;
    KvQBoxTimer returnTimer_;
};
