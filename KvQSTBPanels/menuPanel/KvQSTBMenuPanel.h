#pragma once
// The main menu's screen component: the path of menus, the items of the level beside the
// current values of its settings (or the values of the setting being changed), the help
// text and two dividers, all on one themed panel and all from its provider
// (KvQSTBMenuPanelDP), to which it passes the remote's keys. Showing it opens the root
// level; hiding it has the configuration database stored when a setting changed; a page
// opened from it brings it back at the same level (restoreVisible).
//
// GUI thread only. The provider must be set (setDataProvider) before the view is added
// to its parent; the component tree owns the widgets.
#include "KvQSTBProxyPanels.h"

class KvQGUIHorizontalBar;
class KvQGUILabel;
class KvQGUIListView;
class KvQGUIPanel;
class KvQGUIRelativeSize;

class KvQSTBMenuPanel : public KvQSTBMainMenuPanel {
public:
    KvQSTBMenuPanel();
    ~KvQSTBMenuPanel() override;

    void clear(QPainter& p) override;
    void setVisible(bool v) override;
    void contextInit() override;
    void handleDisplayChange(QRect*) override;
    void handleKeyPress(QKeyEvent* e) override;

    bool hiddenForSubPage() const override { return subPageOpen; }
    void restoreVisible() override;
    KvQShapeComponent* menuBase() override;

    bool subPageOpen = false;
    bool settingsChanged = false;
    KvQGUIPanel* basePanel = nullptr;
    bool contextBuilt = false;
    KvQGUIRelativeSize* basePanelSize = nullptr;
    KvQGUIHorizontalBar* upperDivBar = nullptr;
    KvQGUIHorizontalBar* lowerDivBar = nullptr;
    KvQGUIListView* menuList = nullptr;
    KvQGUIListView* settingsList = nullptr;
    KvQGUIListView* valuesList = nullptr;
    KvQGUILabel* pathLabel = nullptr;
    KvQGUILabel* helpLabel = nullptr;
};
