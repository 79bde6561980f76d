/*
 * Computes and draws a vertical track and handle at the parent's right edge. Attaching or resizing
 * lays out both from the parent's content rectangle; afterwards setContentLen() and setPosition()
 * adjust just the handle's vertical extent. Both read the parent's rectangle when the value
 * changes, so the bar must be attached before it is driven.
 */
#include "KvQGUIVerticalScrollBar.h"

#include <QWidget>
#include <algorithm>

#include "KvQPainter.h"

KvQGUIVerticalScrollBar::KvQGUIVerticalScrollBar() {
    name = QStringLiteral("Unnamed:KvQGUIVerticalScrollBar");
    enabled = false;
    shadowEnabled = false;
    skipClear = false;
}

int KvQGUIVerticalScrollBar::getBarWidth() { return KvQPainter::getBarWidth(); }

// Content shorter than the view counts as filling it, so the handle's share is at most the whole;
// the 1 keeps handleLength() from dividing by zero.
void KvQGUIVerticalScrollBar::clampContent(int H) {
    if (contentLen < H) contentLen = H;
    if (contentLen == 0) contentLen = 1;
}

// A view of 500 over a content of 1000 gives 500 * 0.5 = 250. The drawn handle is bw shorter than
// this, so the minimum of 2 * bw still leaves room for its two end caps of bw / 2.
int KvQGUIVerticalScrollBar::handleLength(int H, int bw) {
    return std::max(2 * bw, int(float(H) * (float(H) / float(contentLen))));
}

void KvQGUIVerticalScrollBar::contextInit() {
    backgroundColor = getParent()->getBackgroundColor();
    QRect r = getParent()->getContentRect();
    handleDisplayChange(&r);
}

void KvQGUIVerticalScrollBar::handleDisplayChange(QRect* r) {
    const int bw = KvQPainter::getBarWidth();
    const int H = r->height(), R = r->right(), T = r->top();
    const int h2 = bw / 2, q = bw / 4;
    clampContent(H);
    const int L = handleLength(H, bw);
    // With H = 500, L = 250 and position 50 the handle starts 125 down; 0 is the top and 100 the
    // bottom.
    const int offset = int(double(float(H - L) * float(position)) / 100.0);
    trackRect = QRect(QPoint(R - h2 - q, T + h2 - q), QPoint(R - q + bw - 1, T + H - 1 - q));
    handleRect = QRect(QPoint(R - h2, T + h2 + offset), QPoint(R - h2 + bw - 4, T + h2 + offset + L - bw - 1));
    boundingRect = QRect(QPoint(R - h2 - q, T + h2 - q), QPoint(R + bw + 1 - q, T + H - 1 - q));
    referencePoint = boundingRect.topLeft();
    setUpdate();
}

void KvQGUIVerticalScrollBar::setContentLen(int len) {
    if (len == contentLen) return;
    contentLen = len;
    const int H = getParent()->getContentRect().height();
    clampContent(H);
    const int bw = KvQPainter::getBarWidth();
    const int L = handleLength(H, bw);
    handleRect.setBottom(handleRect.top() + L - bw - 1);
    setUpdate();
}

// A percentage outside 0 to 100 is ignored, not clamped, and the old position stays.
void KvQGUIVerticalScrollBar::setPosition(int pos) {
    if (pos == position || pos < 0 || pos > 100) return;
    position = pos;
    setUpdate();
    const QRect r = getParent()->getContentRect();
    const int bw = KvQPainter::getBarWidth();
    const int H = r.height(), T = r.top(), h2 = bw / 2;
    clampContent(H);
    const int L = handleLength(H, bw);
    const int offset = int(double(float(H - L) * float(position)) / 100.0);
    handleRect.setTop(T + h2 + offset);
    handleRect.setBottom(handleRect.top() + L - bw - 1);
    setUpdate();
}

void KvQGUIVerticalScrollBar::draw(QPainter& p) {
    KvQPainter* kp = KvQPainter::getKvQPainter(p);
    kp->drawVerticalScrollbar(trackRect);
    kp->drawVerticalScrollbarHandle(handleRect);
}

void KvQGUIVerticalScrollBar::clear(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(backgroundColor));
    p.drawRect(boundingRect);
}
