/*
 * Turns a relative box into whole rows of equal height and handles the off-screen page that holds
 * their text. The row layout feeds the text area, and the page is first filled through a painter
 * started on it, then copied to the view at its original scale.
 */
#include "KvQGUIViewLayout.h"

#include <QDebug>
#include <QPainter>
#include <QPixmap>

#include "KvQGUIRelativeSize.h"
#include "KvQPainter.h"

KvQViewRows KvQLayoutRows(const QRect& r, const KvQGUIRelativeSize& s, int rows) {
    const double W = r.width(), H = r.height();
    KvQViewRows v;
    v.x1 = int(r.left() + W * s.getX());
    v.y1 = int(r.top() + H * s.getY());
    v.x2 = v.x1 - 1 + int(W * s.getWidth());
    const int y2 = v.y1 - 1 + int(H * s.getHeight());
    // rows must not be 0. A height of 500 in 7 rows gives 71 each, and y2 is pulled up to drop the
    // 3 pixels left over.
    v.rowHeight = (y2 - v.y1 + 1) / rows;
    v.fontSize = v.rowHeight - KvQPainter::getTextLineSpacing();
    if (v.fontSize >= 19) v.fontSize -= v.fontSize % 2;
    v.y2 = v.y1 + rows * v.rowHeight - 1;
    return v;
}

QRect KvQViewTextArea(const KvQViewRows& v, int rows, bool cached) {
    if (cached) return QRect(QPoint(0, 0), QPoint(v.x2 - v.x1, rows * v.rowHeight - 1));
    // Both edges move by 2, so the width equals that of the cached area.
    return QRect(QPoint(v.x1 + 2, v.y1), QPoint(v.x2 + 2, v.y1 + rows * v.rowHeight - 1));
}

bool KvQBeginViewCache(QPainter& p, QPixmap* cache, const QColor& background) {
    if (!cache) {
        qCritical() << "ERROR: NULL QPixmap in listPaint!!!";
        return false;
    }
    p.begin(cache);
    if (!p.isActive()) {
        qCritical() << "ERROR: Painter not active for QPixmap!!!";
        p.end();
        return false;
    }
    cache->fill(background);
    // Points the shared KvQPainter at the cache; a view drawing to the screen afterwards must
    // fetch it again with its own painter.
    KvQPainter::getKvQPainter(p);
    return true;
}

void KvQCopyViewCache(QPainter& p, const QPixmap& cache, const QRect& R, int h, int tw, int flags) {
    const int bar = KvQPainter::getBarWidth(), ph = cache.height();
    const QPoint at(R.left() + h / 4, R.top());
    // For a content 600 wide, rows of 40, a bar of 20 and text 700 wide, 580 is too narrow, so 560
    // pixels are copied.
    if (flags & Qt::AlignRight)
        p.drawPixmap(at, cache, QRect(R.width() - tw, 0, tw, ph));
    else if (R.width() - h / 2 < tw)
        p.drawPixmap(at, cache, QRect(0, 0, R.width() - h / 2 - bar, ph));
    else
        p.drawPixmap(at, cache, QRect(0, 0, tw, ph));
}
