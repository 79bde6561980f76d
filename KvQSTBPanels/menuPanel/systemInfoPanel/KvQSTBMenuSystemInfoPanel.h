#pragma once
// The signal information page: an overlay on the lower part of live TV with the current
// channel's names, frequency and picture line and the signal strength and error rate as
// numbers and bars. A pure view over its own provider (KvQSTBMenuSystemInfoPanelDP),
// which refreshes the figures while the page is shown. The zapping, sound and cursor keys
// go on to the proxy; LEFT returns to a waiting menu; any other key closes the page.
//
// GUI thread only. The page owns its provider; the component tree owns the page.
#include "KvQSTBProxyPanels.h"

class KvQGUILabel;
class KvQGUIPanel;
class KvQGUIProgressBar;
class KvQSTBMenuSystemInfoPanelDP;

class KvQSTBMenuSystemInfoPanel : public KvQSTBSignalPage {
public:
    KvQSTBMenuSystemInfoPanel();
    ~KvQSTBMenuSystemInfoPanel() override;

    void clear(QPainter& p) override;
    void setVisible(bool v) override;
    void contextInit() override;
    void handleKeyPress(QKeyEvent* e) override;
    void showPanel() override;
    void hidePanel() override;

    KvQSTBMenuSystemInfoPanelDP* provider = nullptr;
    KvQGUIPanel* basePanel = nullptr;
    KvQGUILabel *panelName = nullptr, *channelName = nullptr, *providerName = nullptr, *channelFreq = nullptr,
                *streamAspect = nullptr, *strengthLabel = nullptr, *strengthNumber = nullptr, *berLabel = nullptr,
                *berNumber = nullptr;
    KvQGUIProgressBar *strengthBar = nullptr, *berBar = nullptr;
};
