/*
 * Draws the panel and lays out the area its children use; contextInit derives both rectangles from
 * the parent's content rectangle, and draw and clear then work on the outer one.
 */
#include "KvQGUIPanel.h"

#include "KvQGUIRelativeSize.h"
#include "KvQPainter.h"

KvQGUIPanel::KvQGUIPanel(KvQGUIRelativeSize* s) : KvQShapeComponent(s) {
    name = QStringLiteral("Unnamed:KvQGUIPanel");
    visible = true;
    enabled = true;
    shadowEnabled = true;
    skipClear = false;
    handlesStbExceptions = false;
}

int KvQGUIPanel::getContextXMargin() { return KvQPainter::getBorderDim() / 2; }

QColor& KvQGUIPanel::getBackgroundColor() {
    // Copied from the theme at each call, so the reference handed out is to the panel's own
    // colour.
    panelBackground = KvQPainter::cPanelBG;
    return panelBackground;
}

void KvQGUIPanel::contextInit() {
    const QRect r = getParent()->getContentRect();
    const int m = getContextXMargin();
    // With m = 8, e is 10: children lose 20 pixels left and right, 10 above and below.
    const int e = m + m / 4;
    boundingRect = relativeBox(r, *size);
    referencePoint = boundingRect.topLeft();
    contentRect = boundingRect.adjusted(2 * e, e, -2 * e, -e);
}

void KvQGUIPanel::draw(QPainter& p) {
    const QPainter::CompositionMode old = p.compositionMode();
    changeCompositionMode(p, QPainter::CompositionMode_SourceOver);
    KvQPainter::getKvQPainter(p)->drawPanel(boundingRect);
    changeCompositionMode(p, old);
}

void KvQGUIPanel::clear(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(KvQPainter::cRootBG));
    p.drawRect(boundingRect);
}
