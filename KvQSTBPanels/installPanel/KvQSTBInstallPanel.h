#pragma once
// The installation's view: a title row (what runs, the sweep's progress and frequency),
// the step's caption over a three-row settings list, the services found with their MHz
// beside them, and a two-line help. It holds no logic: the provider (KvQSTBInstallPanelDP)
// fills every text, reads `mode` and runs the steps. The viewer leaves with LEFT (when
// the menu waits to come back) or EXIT, never while a sweep runs; the live-TV proxy it
// covers is enabled and shown again.
//
// GUI thread only. The component tree owns the widgets; the panel lives until exit.
#include <QObject>

#include <string>

#include "KvQDataProviderInterface.h"
#include "KvQSTBMenuTargets.h"
#include "KvQShapeComponent.h"

class KvQGUIHorizontalBar;
class KvQSTBInstallPanelDP;
class KvQSTBProxy;
class KvQSTBSystem;
class KvQGUILabel;
class KvQGUIListView;
class KvQGUIPanel;
class KvQGUIProgressBar;
class KvQGUIRelativeSize;
class KvQGUISVGImage;

class KvQSTBInstallPanel : public QObject,
                           public KvQShapeComponent,
                           public KvQDataListenerInterface,
                           public KvQSTBInstallPage {
    Q_OBJECT
public:
    KvQSTBInstallPanel();
    ~KvQSTBInstallPanel() override;

    bool event(QEvent* e) override;
    void draw(QPainter&) override {}
    void clear(QPainter& p) override;
    void handleDataEvent(const std::string& name) override;
    // Lays the panel out over its parent's bounding rectangle (the argument is unused).
    void handleDisplayChange(QRect* unused) override;
    void contextInit() override;
    void handleKeyPress(QKeyEvent* e) override;

    // What start-up does for the installation: makes the panel and its provider (add mode
    // 0), makes them the proxy's installPanel and the settings object's installProvider,
    // the proxy the component the panel returns to; on a box not yet installed
    // (initialScan 1) the panel covers live TV at once (proxy disabled and hidden). The
    // panel goes with the component tree, the provider with the panel.
    static KvQSTBInstallPanel* attachTo(KvQSTBProxy& proxy, KvQSTBSystem& system);

    // Opens the panel and starts the provider's steps.
    void panelShow() override;
    void setAddMode(int addMode) override { mode = addMode; }
    int addMode() const override { return mode; }

    int mode = 0;
    KvQShapeInterface* returnComponent = nullptr;
    bool built = false;
    KvQGUISVGImage *upIcon = nullptr, *okIcon = nullptr, *downIcon = nullptr;
    KvQGUIRelativeSize* baseSize = nullptr;
    KvQGUIPanel* basePanel = nullptr;
    KvQGUIProgressBar* progressBar = nullptr;
    KvQGUIHorizontalBar *divUpBar = nullptr, *midDivBar = nullptr, *divBar = nullptr;
    KvQGUILabel *actionLabel = nullptr, *infoLabel = nullptr, *freqLabel = nullptr, *selectLabel = nullptr,
                *helpLabel = nullptr;
    KvQGUIListView* settingsList = nullptr;
    KvQGUILabel* chListTitle = nullptr;
    KvQGUIListView *channelNameList = nullptr, *mhzList = nullptr;
    bool scanRunning = false;
    KvQSTBInstallPanelDP* provider = nullptr;  // owned when made by attachTo

private:
    void leave();
    void repaint();
};
