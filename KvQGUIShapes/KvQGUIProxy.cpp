/*
 * Places a container's box inside its parent and fills the background when cleared; the box
 * becomes the content rectangle in which children are laid out.
 */
#include "KvQGUIProxy.h"

#include <QWidget>

#include "KvQGUIRelativeSize.h"

KvQGUIProxy::KvQGUIProxy() : QObject(nullptr) { initFlags(); }

KvQGUIProxy::KvQGUIProxy(KvQGUIRelativeSize* s) : QObject(nullptr), KvQShapeComponent(s) { initFlags(); }

void KvQGUIProxy::initFlags() {
    name = QStringLiteral("Unnamed:KvQGUIProxy");
    skipClear = false;
    clearOnEmerge = true;
    enabled = true;
    shadowEnabled = true;
    handlesStbExceptions = false;
}

void KvQGUIProxy::firstShow() {
    setUpdate();
    if (QWidget* w = getQtRoot()) w->update();
}

void KvQGUIProxy::contextInit() {
    // Both the colour and the box come from the parent, so it must be set before this call.
    backgroundColor = getParent()->getBackgroundColor();
    QRect r = getParent()->getContentRect();
    handleDisplayChange(&r);
}

// Fills the parent's whole content rectangle, not just this box, so siblings drawn there are
// painted over too.
void KvQGUIProxy::clear(QPainter& p) {
    const QRect r = getParent()->getContentRect();
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(getParent()->getBackgroundColor()));
    p.drawRects(&r, 1);
}

void KvQGUIProxy::handleDisplayChange(QRect* r) {
    contentRect = relativeBox(*r, *size);
    boundingRect = contentRect;
    referencePoint = contentRect.topLeft();
}
