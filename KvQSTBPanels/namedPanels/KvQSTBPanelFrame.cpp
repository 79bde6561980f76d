/*
 * Places, shows, hides and leaves the named panels through free functions that work on a
 * KvQShapeComponent, and supplies the base class that forwards its virtual methods to them.
 * Showing and hiding go through the panel's own setVisible and setEnabled, so a subclass override
 * still takes part. A panel is laid out on each contextInit but builds its widgets once; after
 * that, keys lead it out, either by hiding it alone or by waking the waiting main menu.
 */
#include "KvQSTBPanelFrame.h"

#include <QKeyEvent>
#include <QWidget>

#include "KvQGUIPanel.h"
#include "KvQKeys.h"

#include "KvQGUIRelativeSize.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSystem.h"
#include "KvQShapeComponent.h"

namespace KvQSTBPanelFrame {

void layout(KvQShapeComponent& panel) {
    if (!panel.size) return;
    KvQShapeInterface* parent = panel.getParent();
    const QRect r = parent && parent != &panel
                        ? parent->getBoundingRect()
                        : QRect(0, 0, KvQShapeComponent::KvQCanvasWidth, KvQShapeComponent::KvQCanvasHeight);
    // QRect edges are inclusive, hence the 1 added here and taken off again for right and bottom.
    // With a parent from 10 to 109, x 0.25 and width 0.5, W is 100, left is 35 and right is 35 +
    // 50 - 1 = 84; fractions of a pixel are cut off.
    const float W = float(r.right() + 1 - r.left());
    const float H = float(r.bottom() + 1 - r.top());
    const KvQGUIRelativeSize& s = *panel.size;
    const int left = int(float(r.left()) + W * s.getX());
    const int top = int(float(r.top()) + H * s.getY());
    const int right = left + int(W * s.getWidth()) - 1;
    const int bottom = top + int(H * s.getHeight()) - 1;
    panel.referencePoint = QPoint(left, top);
    panel.contentRect = QRect(QPoint(left, top), QPoint(right, bottom));
    panel.boundingRect = panel.contentRect;
}

void setVisible(KvQShapeComponent& panel, bool v) {
    // Must read the old flag before the next line overwrites it: only a change from hidden to
    // shown skips the clear.
    panel.skipClear = !panel.visible && v;
    panel.visible = v;
    panel.hidePending = !v;
    panel.setUpdate();
}

void showPanel(KvQShapeComponent& panel) {
    panel.setEnabled(true);
    panel.setVisible(true);
    panel.setUpdate();
    if (QWidget* w = panel.getQtRoot()) w->update();
}

void hidePanel(KvQShapeComponent& panel) {
    panel.setVisible(false);
    panel.setEnabled(false);
    if (KvQShapeInterface* root = panel.getGUIRoot()) root->setUpdate();
    if (QWidget* w = panel.getQtRoot()) w->update();
}

void exitKey(KvQShapeComponent& panel) {
    panel.setVisible(false);
    panel.setEnabled(false);
}

void exitToMenu(KvQShapeComponent& panel) {
    exitKey(panel);
    KvQSTBProxy* p = proxy();
    if (!p || !p->menuPanel) return;
    if (KvQShapeComponent* base = p->menuPanel->menuBase()) {
        base->setVisible(true);
        base->setEnabled(true);
    }
}

bool menuWaits() {
    KvQSTBProxy* p = proxy();
    return p && p->menuPanel && p->menuPanel->hiddenForSubPage();
}

bool leftToMenu(KvQSTBNamedComponent& panel) {
    if (!menuWaits()) return false;
    panel.consumeCurrentKeyEvent();
    proxy()->menuPanel->restoreVisible();
    panel.hidePanel();
    return true;
}

KvQSTBProxy* proxy() {
    KvQSTBSystem* system = KvQSTBSystem::runTime;
    return system ? qobject_cast<KvQSTBProxy*>(system->proxy) : nullptr;
}

}  // namespace KvQSTBPanelFrame

KvQSTBFramePanel::KvQSTBFramePanel(float x, float y, float width, float height) {
    setDataProvider(this);
    setSize(new KvQGUIRelativeSize(x, y, width, height));
}

KvQSTBFramePanel::~KvQSTBFramePanel() = default;

void KvQSTBFramePanel::clear(QPainter& p) {
    if (basePanel) basePanel->clear(p);
}

void KvQSTBFramePanel::contextInit() {
    // The layout runs before the guard, so a repeated call still follows a changed parent while
    // the widgets are not built twice.
    handleDisplayChange(nullptr);
    if (contextBuilt) return;
    backgroundColor = parentBackground();
    if (!panelName.isEmpty()) setName(panelName);
    basePanel = new KvQGUIPanel(new KvQGUIRelativeSize(0.0f, 0.0f, 1.0f, 1.0f));
    addItem(basePanel);
    basePanel->setName(basePanelName);
    // Set before buildWidgets, so code reached from there already sees the panel as built, with
    // basePanel in place.
    contextBuilt = true;
    buildWidgets();
}

void KvQSTBFramePanel::handleKeyPress(QKeyEvent* e) {
    if (e->isAutoRepeat()) return;
    // EXIT only hides: the proxy that opened the page releases it and restores what was before.
    if (e->key() == KvQKey::EXIT)
        KvQSTBPanelFrame::exitKey(*this);
    else if (e->key() == KvQKey::CURSOR_LEFT)
        KvQSTBPanelFrame::leftToMenu(*this);
}
