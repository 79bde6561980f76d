/*
 * Lays out and paints a thin separator line inside its parent. contextInit() does the first layout
 * by handing the parent's content rectangle to handleDisplayChange(), and draw() and clear() then
 * use the boundingRect computed there.
 */
#include "KvQGUIHorizontalBar.h"

#include "KvQGUIRelativeSize.h"
#include "KvQPainter.h"

KvQGUIHorizontalBar::KvQGUIHorizontalBar(KvQGUIRelativeSize* s, int m) : KvQShapeComponent(s), margin(m) {
    name = QStringLiteral("Unnamed:KvQGUIHorizontalBar");
    enabled = false;
    shadowEnabled = false;
    skipClear = false;
}

void KvQGUIHorizontalBar::contextInit() {
    QRect r = getParent()->getContentRect();
    handleDisplayChange(&r);
}

void KvQGUIHorizontalBar::handleDisplayChange(QRect* r) {
    const float W = float(r->width()), H = float(r->height());
    // The parent's margin replaces the constructor's value at each layout.
    margin = getParent()->getContextXMargin();
    length = int(W * size->getWidth());
    left = int(float(r->left()) + W * size->getX() - float(margin));
    top = int(float(r->top()) + H * size->getY());
    // Both corners are inclusive: left 10 and length 100 end at 109, and top + 1 gives two pixel
    // rows.
    boundingRect = QRect(QPoint(left, top), QPoint(left + length - 1, top + 1));
}

void KvQGUIHorizontalBar::draw(QPainter& p) { KvQPainter::getKvQPainter(p)->drawHorizontalBar(boundingRect); }

void KvQGUIHorizontalBar::clear(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(KvQPainter::cPanelBG));
    p.drawRect(boundingRect);
}
