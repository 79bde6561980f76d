/*
 * Turns an integer value into pixel rectangles and paints them. Data events go through
 * setProgress, which, like setProgAndMax, stores an accepted value and has handleDisplayChange
 * rebuild the track, handle and bounding rectangles that draw and clear use. The layout reads the
 * parent's content rectangle, so an accepted value needs a parent in place.
 */
#include "KvQGUIProgressBar.h"

#include <QWidget>

#include <algorithm>
#include <cstdio>

#include "KvQGUIRelativeSize.h"
#include "KvQPainter.h"

KvQGUIProgressBar::KvQGUIProgressBar(const std::string& n, KvQGUIRelativeSize* s, int max)
    : KvQShapeComponent(s), maxProgress(max < 1 ? 100 : max), dataName(n) {
    name = QStringLiteral("Unnamed:KvQGUIProgressBar");
    enabled = false;
    shadowEnabled = false;
    skipClear = false;
}

void KvQGUIProgressBar::setProgress(int p) {
    if (p == -1) {
        setVisible(false);
        return;
    }
    // An out-of-range value is dropped; the old value and visibility stay.
    if (p < 0 || p > maxProgress) return;
    progress = p;
    setVisible(true);
    QRect r = getParent()->getContentRect();
    handleDisplayChange(&r);
}

void KvQGUIProgressBar::setProgAndMax(int p, int max) {
    // The maximum is taken first, so p is checked against the new one. Ignoring values below 1
    // keeps the layout's division away from zero.
    if (max > 0) maxProgress = max;
    if (p == -1) {
        setVisible(false);
        return;
    }
    if (p < 0 || p > maxProgress) return;
    progress = p;
    if (!isVisible()) setVisible(true);
    QRect r = getParent()->getContentRect();
    handleDisplayChange(&r);
}

void KvQGUIProgressBar::handleDataEvent(const std::string&) {
    KvQDataProviderInterface* dp = getDataProvider();
    if (!dp) return;
    bool ok = false;
    const int v = dp->getDataByName(dataName)->toInt(&ok, 10);
    if (!ok) {
        std::perror("KvQGUIProgressBar event data not of a int type\n");
        return;
    }
    setProgress(v);
    if (getDirty())
        if (QWidget* w = getQtRoot()) w->update();
}

void KvQGUIProgressBar::handleDisplayChange(QRect* r) {
    const int bw = KvQPainter::getBarWidth();
    const float W = float(r->width()), H = float(r->height());
    height = int(H * size->getHeight());
    width = int(W * size->getWidth());
    const int barH = std::min(height, bw);
    // With width 200 and barH 20, 25 of 100 gives 50 pixels, while 5 of 100 gives 10 and is raised
    // to 20.
    const int hw = std::max(barH, int(float(width) * (float(progress) / float(maxProgress))));
    // An unchanged handle length ends the layout here without a redraw request; the initial -1
    // lets the first layout through.
    if (hw == handleWidth) return;
    const int x = int(float(r->left()) + W * size->getX());
    const int y = int(float(r->top()) + H * size->getY());
    const int top = y + (height - barH) / 2;
    // The track overhangs the full handle at both ends: barH 20 gives 5 pixels on each side.
    const int q = barH / 4;
    handleWidth = hw;
    trackRect = QRect(QPoint(x - q, top + 2), QPoint(x - q + width - 1 + barH / 2, top + 2 + height - 1));
    handleRect = QRect(QPoint(x, top), QPoint(x + hw - 1, top + height - 1));
    boundingRect = QRect(QPoint(x - q, y), QPoint(x - q + width - 1 + barH / 2, y + height - 1));
    referencePoint = QPoint(x - q, y);
    setUpdate();
}

void KvQGUIProgressBar::contextInit() {
    if (initialised) return;
    backgroundColor = getParent()->getBackgroundColor();
    setProgress(progress);
    QRect r = getParent()->getContentRect();
    handleDisplayChange(&r);
    initialised = true;
}

void KvQGUIProgressBar::draw(QPainter& p) {
    KvQPainter* kp = KvQPainter::getKvQPainter(p);
    kp->drawProgressbar(trackRect);
    // At 0 the handle is left out, because its minimum length would still show a stub.
    if (progress != 0) kp->drawProgressbarHandle(handleRect);
}

void KvQGUIProgressBar::clear(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(backgroundColor));
    p.drawRect(boundingRect);
}
