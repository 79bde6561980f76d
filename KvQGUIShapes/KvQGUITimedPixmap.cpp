/*
 * Shows one picture fitted into a box of its parent, for a set time or without limit. Attaching it
 * computes the fitted rectangle, ends siblings that overlap it or are about to run out, then
 * starts the timer; the overlap test needs that rectangle first. The timeout, or end() called by a
 * newer sibling, stops the timer, hides the picture, requests its deletion and has the parent and
 * the widget repaint. The picture is owned here and deleted with the object.
 */
#include "KvQGUITimedPixmap.h"

#include <QWidget>

#include <climits>

#include "KvQGUIRelativeSize.h"
#include "KvQPainter.h"
#include "clock/clock.h"

KvQGUITimedPixmap::KvQGUITimedPixmap(KvQGUIRelativeSize* s, QPixmap* pm, AspectParam a, int ms)
    : QObject(nullptr), pixmap(pm), aspect(a) {
    init(s, ms);
}

// scalePixmap starts true here, so draw() stretches the picture over the area; drawSize counts
// once a caller clears that public flag.
KvQGUITimedPixmap::KvQGUITimedPixmap(KvQGUIRelativeSize* s, QPixmap* pm, QRect ds, int ms)
    : QObject(nullptr), scalePixmap(true), pixmap(pm), centrePixmap(true), drawSize(ds), aspect(FillWidth) {
    init(s, ms);
}

KvQGUITimedPixmap::KvQGUITimedPixmap(KvQGUIRelativeSize* s, QPixmap* pm, int ms)
    : QObject(nullptr), scalePixmap(true), pixmap(pm), aspect(Stretch) {
    init(s, ms);
    enabled = false;
    shadowEnabled = false;
}

void KvQGUITimedPixmap::init(KvQGUIRelativeSize* s, int ms) {
    name = QStringLiteral("Unnamed:KvQGUITimedPixmap");
    // The size replaced is deleted here; the comparison keeps the one already held from being
    // deleted and then used.
    if (s && s != size) {
        delete size;
        size = s;
    }
    // An empty picture stands in for null, so the later code can dereference the pointer.
    if (!pixmap) pixmap = new QPixmap();
    timer.setSingleShot(true);
    if (ms != 0) {
        durationMs = ms;
        connect(&timer, &KvQBoxTimer::timeout, this, &KvQGUITimedPixmap::handleTimeout);
    } else {
        timer.stop();
    }
    visible = true;
    area = new QRect();
}

KvQGUITimedPixmap::~KvQGUITimedPixmap() {
    delete area;
    delete pixmap;
}

void KvQGUITimedPixmap::handleDisplayChange(QRect* r) {
    const QRect box = relativeBox(*r, *size);
    const int left0 = box.left(), top0 = box.top(), W = box.width(), H = box.height();
    float pw = float(pixmap->rect().width()), ph = float(pixmap->rect().height());
    if (pw == 0) pw = 1.0f;
    if (ph == 0) ph = 1.0f;
    int w = W, h = H, offX = 0, offY = 0;
    switch (aspect) {
    // A 400 x 100 picture in an 800 x 600 box gets h = 200 and offY = 200. A height beyond the box
    // gets offset 0 and runs out below it.
    case FillWidth: h = int((ph / pw) * float(W)); break;
    case FillHeight: w = int((pw / ph) * float(H)); break;
    default: break;
    }
    if (aspect >= FillWidth && aspect <= Stretch) {
        offX = qMax(0, (W - w) / 2);
        offY = qMax(0, (H - h) / 2);
    }
    const QRect a(left0 + offX, top0 + offY, w, h);
    referencePoint = a.topLeft();
    contentRect = a;
    boundingRect = a;
    *area = a;
}

void KvQGUITimedPixmap::contextInit() {
    if (initialised) return;
    QRect r = getParent()->getContentRect();
    handleDisplayChange(&r);
    regionCollisionDetect();
    if (durationMs != 0) {
        timer.start(durationMs);
        startMs = stb::clock::monotonicMs();
    }
    initialised = true;
}

void KvQGUITimedPixmap::end() {
    quit();
    setVisible(false);
    setDelete();
    getParent()->setUpdate();
    if (QWidget* w = getQtRoot()) w->update();
}

void KvQGUITimedPixmap::regionCollisionDetect() {
    KvQShapeComponent* p = asComponent(getParent());
    if (!p || p == this) return;
    for (int i = 0; i < p->itemCount(); ++i) {
        auto* sib = dynamic_cast<KvQGUITimedPixmap*>(p->itemAt(i));
        if (!sib || sib == this || sib->isDeleteRequested()) continue;
        // Overlap ends a sibling whatever its time. Otherwise it needs under 1200 ms left of at
        // least 2501: a 5000 ms picture goes after 4000 ms, a 2000 ms one runs out by itself, and
        // one without limit reports INT_MAX and stays.
        if (sib->getBoundingRect().intersects(boundingRect))
            sib->end();
        else if (sib->getMillisLeft() < 1200 && sib->durationMs >= 2501)
            sib->end();
    }
}

int KvQGUITimedPixmap::getMillisLeft() const {
    if (durationMs == 0) return INT_MAX;
    const std::int64_t elapsed = stb::clock::monotonicMs() - startMs;
    const std::int64_t left = std::int64_t(durationMs) - elapsed;
    return left < INT_MIN ? INT_MIN : int(left);
}

void KvQGUITimedPixmap::quit() {
    if (!timer.isActive()) return;
    timer.stop();
    disconnect(&timer, &KvQBoxTimer::timeout, this, &KvQGUITimedPixmap::handleTimeout);
}

void KvQGUITimedPixmap::handleTimeout() {
    quit();
    setVisible(false);
    getParent()->setUpdate();
    if (QWidget* w = getQtRoot()) w->update();
    setDelete();
}

void KvQGUITimedPixmap::draw(QPainter& p) {
    KvQPainter* kp = KvQPainter::getKvQPainter(p);
    const QPainter::CompositionMode old = p.compositionMode();
    changeCompositionMode(p, QPainter::CompositionMode_SourceOver);
    p.setPen(Qt::NoPen);
    if (scalePixmap || !centrePixmap) {
        QPixmap scaled = pixmap->scaled(area->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        kp->drawPixmap(*area, &scaled);
    } else {
        // right() - left() is one less than the width, and the two-corner QRect below adds it
        // back: a drawSize 100 wide gives dw = 99 and a target 100 wide.
        const int dw = drawSize.right() - drawSize.left(), dh = drawSize.bottom() - drawSize.top();
        const int left = area->left() + ((area->right() - area->left()) - dw) / 2;
        const int top = area->top() + ((area->bottom() - area->top()) - dh) / 2;
        kp->drawPixmap(QRect(QPoint(left, top), QPoint(left + dw, top + dh)), pixmap);
    }
    changeCompositionMode(p, old);
}

void KvQGUITimedPixmap::clear(QPainter& p) { fillWithParentBackground(p); }
