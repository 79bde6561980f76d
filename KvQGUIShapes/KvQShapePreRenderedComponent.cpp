/*
 * Runs the component's own draw() into a pixmap and copies that pixmap on later repaints.
 * Invalidation clears only cacheValid; the old pixmap stays allocated until the next prerender
 * replaces it or the destructor frees it.
 */
#include "KvQShapePreRenderedComponent.h"

#include <QPixmap>

KvQShapePreRenderedComponent::KvQShapePreRenderedComponent() = default;

KvQShapePreRenderedComponent::~KvQShapePreRenderedComponent() { delete cache; }

void KvQShapePreRenderedComponent::prerender() {
    const QRect b = getBoundingRect();
    const QPoint o = getReferencePoint();
    delete cache;
    // At least 1x1, because a QPainter can't be opened on an empty pixmap.
    cache = new QPixmap(qMax(1, b.width()), qMax(1, b.height()));
    if (transparent)
        cache->fill(Qt::transparent);
    else
        cache->fill(getParent()->getBackgroundColor());
    QPainter p(cache);
    // draw() uses the same coordinates as on screen: with a reference point of (100, 50), a shape
    // at (110, 60) lands on pixel (10, 10).
    p.translate(-o.x(), -o.y());
    draw(p);
    cacheValid = true;
    p.end();
}

void KvQShapePreRenderedComponent::render(QPainter& p) {
    const QPoint o = getReferencePoint();
    const QPainter::CompositionMode old = p.compositionMode();
    changeCompositionMode(p, transparent ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_Source);
    if (cache) p.drawPixmap(o, *cache);
    changeCompositionMode(p, old);
}

void KvQShapePreRenderedComponent::KvQDrawEvent(QPainter& p) {
    if (getDirty()) {
        // Returning before dirty is reset keeps a hidden component due for drawing once it is
        // shown.
        if (!visible) return;
        // Must come before the cache test, since a new layout changes the pixmap size and drops
        // the cache.
        applyPendingSize();
        if (!cacheValid) prerender();
        render(p);
        dirty = false;
    }
    if (!visible) return;
    drawChildren(p);
}

void KvQShapePreRenderedComponent::KvQResizeEvent(QResizeEvent* e) {
    cacheValid = false;
    KvQShapeComponent::KvQResizeEvent(e);
}

void KvQShapePreRenderedComponent::setDirty() {
    cacheValid = false;
    KvQShapeComponent::setDirty();
}
