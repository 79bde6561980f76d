#pragma once
// What every named panel of this folder does alike: its place relative to the parent,
// showing and hiding with the repaint marking, and the keys that leave it. EXIT comes in
// two kinds: exitKey hides the panel and leaves the rest to the proxy, which releases it
// and restores what was before; exitToMenu also shows the main menu's base panel again,
// for pages the menu opens whose release does not bring it back (the schedule editor,
// the template, the USB browser). LEFT returns to the main menu level the panel was
// opened from. GUI thread only; nothing here owns anything.
#include <QRect>

#include "KvQDataProvider.h"
#include "KvQSTBNamedComponent.h"

class KvQGUIPanel;
class KvQSTBProxy;

namespace KvQSTBPanelFrame {

// The panel's rectangle from its relative size and the parent's bounding rectangle, the
// whole canvas while it has no parent (the rectangle the tree hands in is not used).
void layout(KvQShapeComponent& panel);
// Visibility on the component's flags: an emerging panel paints over what is there, a
// hiding one (also one already hidden) has its area erased at the next clear pass.
void setVisible(KvQShapeComponent& panel, bool visible);
// Shown, enabled, repaint requested; and the reverse.
void showPanel(KvQShapeComponent& panel);
void hidePanel(KvQShapeComponent& panel);
// EXIT: the panel hides and disables itself; the key goes on to the proxy, which
// releases it.
void exitKey(KvQShapeComponent& panel);
// EXIT back to the menu: as exitKey, and the main menu's base panel is shown and enabled
// again (the menu view itself stays hidden).
void exitToMenu(KvQShapeComponent& panel);
// Whether the main menu waits to come back after a page it opened.
bool menuWaits();
// LEFT: when the main menu waits to be shown again after a sub-page, the key is consumed,
// the menu comes back at its level and the panel hides. False (key left alone) otherwise.
bool leftToMenu(KvQSTBNamedComponent& panel);
// The panel proxy the settings object holds; null before start-up made it.
KvQSTBProxy* proxy();

}  // namespace KvQSTBPanelFrame

// A named panel on that frame: its own data provider (its widgets read its values), the
// named component the proxy holds, and a listener. Subclasses build their widgets below
// basePanel in buildWidgets, once; handleKeyPress, draw and clear may be their own.
// Events it does not handle itself go to QObject (deferred deletes, queued calls).
class KvQSTBFramePanel : public KvQDataProvider, public KvQSTBNamedComponent, public KvQDataListenerInterface {
    Q_OBJECT
public:
    // x, y, width, height: the panel's place as fractions of the parent's rectangle.
    KvQSTBFramePanel(float x, float y, float width, float height);
    ~KvQSTBFramePanel() override;

    void handleKeyPress(QKeyEvent* e) override;  // EXIT and LEFT as the frame says
    void setVisible(bool v) override { KvQSTBPanelFrame::setVisible(*this, v); }
    void clear(QPainter& p) override;
    void draw(QPainter&) override {}
    void showPanel() override { KvQSTBPanelFrame::showPanel(*this); }
    void hidePanel() override { KvQSTBPanelFrame::hidePanel(*this); }
    void handleDataEvent(const std::string&) override {}
    void handleDisplayChange(QRect*) override { KvQSTBPanelFrame::layout(*this); }
    void contextInit() override;
    void handleRemoteEvent(int) override {}
    void dataMiner() override {}
    void close() override {}

    KvQGUIPanel* basePanel = nullptr;
    bool contextBuilt = false;

protected:
    // Called once from contextInit, after the panel was named panelName (empty: it keeps
    // the name it was given) and basePanel was added (named basePanelName).
    virtual void buildWidgets() {}
    QString panelName = QStringLiteral("PanelTEMPLATE");
    QString basePanelName = QStringLiteral("template-basePanel:SimplePanel");
};
