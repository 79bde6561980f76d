#pragma once
// The channel-number entry's view: at the right of the screen the digits typed so far
// and below them up to eleven channels (number beside name) from its provider
// (KvQSTBChNoPanelDP, given with setDataProvider). A digit shows it; EXIT hides it; every
// key that is not autorepeated goes on to the provider, and none is consumed.
//
// GUI thread only. Its components belong to the component tree.
#include "KvQShapeComponent.h"

class KvQGUILabel;
class KvQGUIListView;
class KvQGUIPanel;
class KvQGUIRelativeSize;

class KvQSTBChNoPanel : public KvQShapeComponent {
public:
    KvQSTBChNoPanel();
    ~KvQSTBChNoPanel() override;

    void clear(QPainter& p) override;
    void setVisible(bool v) override;
    void contextInit() override;
    void handleDisplayChange(QRect* r) override;
    void handleKeyPress(QKeyEvent* e) override;

    bool initialised = false;
    KvQGUIRelativeSize* baseGeometry = nullptr;
    KvQGUIPanel* basePanel = nullptr;
    KvQGUILabel* numberLabel = nullptr;
    KvQGUIListView* numberList = nullptr;
    KvQGUIListView* nameList = nullptr;
};
