#include "KvQGUIViewLayout.h"

#include "KvQGUIRelativeSize.h"
#include "KvQPainter.h"

KvQViewRows KvQLayoutRows(const QRect& r, const KvQGUIRelativeSize& s, int rows) {
    const double W = r.width(), H = r.height();
    KvQViewRows v;
    v.x1 = int(r.left() + W * s.getX());
    v.y1 = int(r.top() + H * s.getY());
    v.x2 = v.x1 - 1 + int(W * s.getWidth());
    const int y2 = v.y1 - 1 + int(H * s.getHeight());
    v.rowHeight = (y2 - v.y1 + 1) / rows;
    v.fontSize = v.rowHeight - KvQPainter::getTextLineSpacing();
    if (v.fontSize >= 19) v.fontSize -= v.fontSize % 2;
    v.y2 = v.y1 + rows * v.rowHeight - 1;
    return v;
}
