#pragma once
// The information bar: the strip at the bottom of the picture with the channel's number
// and name, the running (or a later) show with its times and progress, the clock, the
// channel's four stream indicators, and the icons at its edges (back and forward arrows,
// the information mark, the time-shift and record marks). Every text comes from the
// proxy's data provider (KvQSTBInfoPanelDP), the time from the clock provider; the
// provider switches the stream indicators itself. The proxy opens and closes the bar.
//
// GUI thread only. The components belong to the component tree; the bar keeps pointers.
#include "KvQDataProviderInterface.h"
#include "KvQGUISVGImage.h"
#include "KvQSTBProxyPanels.h"

class KvQDataTimeProvider;
class KvQGUIHorizontalBar;
class KvQGUILabel;
class KvQGUIPanel;
class KvQGUIProgressBar;
class KvQGUIRelativeSize;

class KvQSTBInfoPanel : public KvQSTBInfoBarPanel, public KvQDataListenerInterface, public KvQSTBJobIcons {
public:
    KvQSTBInfoPanel();
    ~KvQSTBInfoPanel() override;

    void clear(QPainter& p) override;
    void contextInit() override;
    void handleDisplayChange(QRect* r) override;
    void handleKeyPress(QKeyEvent* e) override;
    void handleStbException(QEvent* e) override;
    void handleDataEvent(const std::string& name) override;

    void panelShow() override;
    void panelHide() override;
    void backIconHide() override;
    void hideJobIcons() override;

    KvQGUISVGImage* leftIcon = nullptr;
    KvQGUISVGImage* rightIcon = nullptr;
    KvQGUISVGImage* infoIcon = nullptr;
    KvQGUISVGImage* timeshiftIcon = nullptr;
    KvQGUISVGImage* recordIcon = nullptr;
    // The stream indicators, set by the provider for the current channel.
    KvQGUISVGImage* audioIcon = nullptr;
    KvQGUISVGImage* subtitleIcon = nullptr;
    KvQGUISVGImage* teletextIcon = nullptr;
    KvQGUISVGImage* conaxIcon = nullptr;
    KvQGUISVGImage* clockIcon = nullptr;
    bool initialised = false;
    KvQGUIRelativeSize* baseGeometry = nullptr;
    KvQGUIPanel* basePanel = nullptr;
    KvQGUIProgressBar* progBar = nullptr;
    KvQGUIHorizontalBar* divBar = nullptr;
    KvQGUILabel* chNumber = nullptr;
    KvQGUILabel* chName = nullptr;
    KvQGUILabel* startTime = nullptr;
    KvQGUILabel* endTime = nullptr;
    KvQGUILabel* prgDesc = nullptr;
    KvQDataTimeProvider* timeProvider = nullptr;
    KvQGUILabel* time = nullptr;

private:
    void repaintRoot();
};

// Lays a panel out inside its parent's bounding rectangle by its own relative geometry
// (the live-TV panels' one rule: single-precision products, truncated).
void KvQSTBLayOutInParent(KvQShapeComponent& panel);
