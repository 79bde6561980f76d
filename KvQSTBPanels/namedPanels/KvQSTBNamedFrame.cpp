/*
 * Keeps a panel's visible and enabled flags, its repaint marks and the main menu in step. The
 * functions hold no state: they work on the panel passed in and look the proxy up again through
 * the running system object at each call, so they also cope with a proxy that does not exist yet.
 */
#include "KvQSTBNamedFrame.h"

#include <QRect>
#include <QWidget>

#include "KvQSTBNamedComponent.h"
#include "KvQSTBProxy.h"
#include "KvQSTBSystem.h"

namespace KvQSTBNamedFrame {

KvQSTBProxy* proxy() {
    KvQSTBSystem* s = KvQSTBSystem::runTime;
    return s ? qobject_cast<KvQSTBProxy*>(s->proxy) : nullptr;
}

void place(KvQShapeComponent& panel) {
    KvQShapeInterface* parent = panel.getParent();
    QRect r = parent && parent != &panel ? parent->getBoundingRect()
                                         : QRect(0, 0, KvQShapeComponent::KvQCanvasWidth, KvQShapeComponent::KvQCanvasHeight);
    // Naming the base class bypasses a panel's own override, so an override can call place()
    // without recursing. The reference point is read from contentRect only after this layout.
    panel.KvQShapeComponent::handleDisplayChange(&r);
    panel.referencePoint = panel.contentRect.topLeft();
}

void setVisible(KvQShapeComponent& panel, bool v) {
    // Reads the old visible flag, so it must precede the assignment below; showing an already
    // visible panel leaves skipClear false.
    panel.skipClear = !panel.visible && v;
    panel.visible = v;
    panel.hidePending = !v;
    panel.setUpdate();
}

void showPanel(KvQSTBNamedComponent& panel) {
    panel.setEnabled(true);
    panel.setVisible(true);
    panel.setUpdate();
    if (QWidget* w = panel.getQtRoot()) w->update();
}

void hidePanel(KvQSTBNamedComponent& panel) {
    panel.setVisible(false);
    panel.setEnabled(false);
    if (KvQShapeInterface* root = panel.getGUIRoot()) root->setUpdate();
    if (QWidget* w = panel.getQtRoot()) w->update();
}

void exitToMenu(KvQSTBNamedComponent& panel) {
    panel.setVisible(false);
    panel.setEnabled(false);
    KvQSTBProxy* p = proxy();
    // Without a menu the panel is already hidden by now, unlike in returnToMenu(), which then
    // leaves it untouched.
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

bool returnToMenu(KvQSTBNamedComponent& panel) {
    if (!menuWaits()) return false;
    KvQSTBProxy* p = proxy();
    p->consumeCurrentKeyEvent();
    p->menuPanel->restoreVisible();
    panel.hidePanel();
    return true;
}

}  // namespace KvQSTBNamedFrame
