/*
 * Implements the node of the display tree: ownership of children, layout relative to the parent,
 * repaint marking and the recursive passes for painting, keys, resizing and closing. Marking a
 * component also marks its children and the visible siblings it overlaps, and tells the canvas
 * that the frame is stale. The next paint runs the clear pass over the tree before the draw pass,
 * so no component erases what another has just drawn. Changes that would disturb a running
 * handler, such as deletion or a new size, are recorded and carried out inside those passes.
 */
#include "KvQShapeComponent.h"

#include <QDebug>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QTimerEvent>
#include <QWidget>

#include <algorithm>
#include <cstdio>

#include "KvQDataProviderInterface.h"
#include "KvQGUIRelativeSize.h"
#include "KvQShapeCanvas.h"

int KvQShapeComponent::KvQCanvasWidth = 0;
int KvQShapeComponent::KvQCanvasHeight = 0;
int KvQShapeComponent::KEY_EVENT_ID = 0;

// Gives null for an item that is not a KvQShapeComponent; the passes skip such items.
KvQShapeComponent* asComponent(KvQShapeInterface* s) { return dynamic_cast<KvQShapeComponent*>(s); }

KvQShapeComponent::KvQShapeComponent(KvQGUIRelativeSize* s) : size(s ? s : new KvQGUIRelativeSize()) { classInit(); }

KvQShapeComponent::KvQShapeComponent() : size(new KvQGUIRelativeSize()) { classInit(); }

void KvQShapeComponent::classInit() {
    handlesStbExceptions = false;
    handlesKeyReleases = false;
    hidePending = false;
    visible = true;
    name = QStringLiteral("Unnamed:KvQShapeComponent");
    backgroundColor = QColor(0, 0, 0, 0);
    selectable = false;
    items.clear();
    referencePoint = QPoint(0, 0);
    // Covers the whole canvas until the first resize pass computes the real rectangle.
    contentRect = QRect(QPoint(0, 0), QPoint(KvQCanvasWidth - 1, KvQCanvasHeight - 1));
    boundingRect = contentRect;
    added = false;
    selected = false;
    skipClear = true;
    clearOnEmerge = false;
    enabled = true;
    shadowEnabled = true;
    // A new component starts dirty, so it is drawn in the first pass that reaches it while
    // visible.
    dirty = true;
    parent = nullptr;
    guiRoot = nullptr;
    dataProvider = nullptr;
    pendingSize = nullptr;
    closed = false;
    deleteRequested = false;
    addCount = 0;
}

KvQShapeComponent::~KvQShapeComponent() {
    while (!items.empty()) {
        KvQShapeInterface* child = items.front();
        KvQShapeComponent::removeItem(child);
        KvQShapeComponent* c = asComponent(child);
        // A count still above zero means another list holds the child too; deleting it here would
        // leave a dangling pointer there.
        if (c && c->getAddCount() > 0) {
            qCritical() << "################ WARNING: skipping delete of component that has live references named "
                        << c->getName() << " count=" << c->getAddCount();
            continue;
        }
        delete child;
    }
    items.clear();
    delete size;
    delete pendingSize;
}

// ---- tree ----

void KvQShapeComponent::addItem(KvQShapeInterface* child) {
    if (!child) return;
    child->setParent(this);
    items.push_back(child);
    KvQShapeComponent* c = asComponent(child);
    if (!c) return;
    c->incAddCount();
    if (c->getAddCount() >= 2)
        qCritical() << "WARNING: Adding same component multiple times name=" << c->getName();
    c->added = true;
}

void KvQShapeComponent::removeItem(KvQShapeInterface* child) {
    KvQShapeComponent* c = asComponent(child);
    // Drops each occurrence and lowers the count once for each, so a child added twice here goes
    // from 2 to 0. The child is not deleted; that is up to the caller.
    for (auto it = items.begin(); it != items.end();) {
        if (*it == child) {
            it = items.erase(it);
            if (c) c->decAddCount();
        } else {
            ++it;
        }
    }
}

void KvQShapeComponent::incAddCount() { ++addCount; }

void KvQShapeComponent::decAddCount() {
    if (--addCount < 0) {
        qCritical() << "WARNING: Removing same component more than added name=" << getName();
        addCount = 0;
    }
}

void KvQShapeComponent::deleteAllItems() {
    while (!items.empty()) {
        KvQShapeInterface* child = items.front();
        removeItem(child);
        KvQShapeComponent* c = asComponent(child);
        if (c && c->getAddCount() > 0) {
            qCritical() << "################ WARNING: skipping delete of component in clear that has live references named "
                        << c->getName() << " count=" << c->getAddCount();
            continue;
        }
        delete child;
    }
}

void KvQShapeComponent::purgeAllItems() {
    for (size_t i = 0; i < items.size(); ++i) {
        // Deletion only happens in the next clear pass, after the hidden item's area has been
        // erased. This makes purging usable from a handler of one of the items, unlike
        // deleteAllItems, which deletes at once.
        items[i]->setDelete();
        items[i]->setUpdate();
        items[i]->setVisible(false);
    }
    setUpdate();
    // Marking alone schedules no paint event; this request does.
    if (QWidget* w = getQtRoot()) w->update();
}

void KvQShapeComponent::setDelete() {
    deleteRequested = true;
    setUpdate();
}

void KvQShapeComponent::setParent(KvQShapeInterface* p) {
    parent = p;
    if (!guiRoot) guiRoot = getGUIRoot();
    contextInit();
    skipClear = true;
}

KvQShapeInterface* KvQShapeComponent::getParent() {
    // Never null: the root and a component without a parent return themselves, so loops that climb
    // the tree must stop when the parent equals the component.
    if (isRoot() || !parent) return this;
    return parent;
}

QWidget* KvQShapeComponent::getQtRoot() { return KvQShapeCanvas::CANVAS; }

KvQShapeInterface* KvQShapeComponent::getGUIRoot() {
    return KvQShapeCanvas::CANVAS ? static_cast<KvQShapeComponent*>(KvQShapeCanvas::CANVAS) : nullptr;
}

bool KvQShapeComponent::isInScope() {
    KvQShapeInterface* c = this;
    for (;;) {
        if (c->isRoot()) return c->isVisible();
        if (!c->isVisible()) return false;
        KvQShapeInterface* up = c->getParent();
        // The top was reached without meeting a root, so the component is detached and counts as
        // out of scope.
        if (up == c) return false;
        c = up;
    }
}

KvQDataProviderInterface* KvQShapeComponent::getDataProvider() {
    if (dataProvider) return dataProvider;
    if (isRoot()) {
        std::perror("No data provider while QtRoot was reached root");
        return nullptr;
    }
    // Tests the field and not getParent(), which would return this object and recurse without end.
    if (!parent) return nullptr;
    return parent->getDataProvider();
}

// ---- geometry ----

void KvQShapeComponent::handleDisplayChange(QRect* r) {
    const float W = float(r->right() - r->left() + 1);
    const float H = float(r->bottom() - r->top() + 1);
    const int left = r->left() + int(W * size->getX());
    const int top = r->top() + int(H * size->getY());
    // Corners are inclusive, hence the -1. In a parent spanning 0 to 1279, x 0.25 and width 0.5
    // give left 320 and right 320 + 640 - 1 = 959.
    const int right = left + int(W * size->getWidth()) - 1;
    const int bottom = top + int(H * size->getHeight()) - 1;
    contentRect = QRect(QPoint(left, top), QPoint(right, bottom));
    boundingRect = contentRect;
}

QRect KvQShapeComponent::relativeBox(const QRect& r, const KvQGUIRelativeSize& s, float shiftX) {
    const float W = float(r.width()), H = float(r.height());
    // The shift is in pixels, not a fraction: left 100, width 200, x 0.25 and shift 10 give 160.
    const int left = int(float(r.left()) + W * s.getX() + shiftX);
    const int top = int(float(r.top()) + H * s.getY());
    return QRect(left, top, int(W * s.getWidth()), int(H * s.getHeight()));
}

int KvQShapeComponent::getHLoc(float p) { return int(double(float(KvQCanvasWidth) * p) / 100.0); }
int KvQShapeComponent::getVLoc(float p) { return int(double(float(KvQCanvasHeight) * p) / 100.0); }
// Percent of this component's own width, as an offset: the left edge of contentRect is not added.
// At 400 pixels, 25 gives 100.
int KvQShapeComponent::getRefHLoc(float p) { return int(double(float(contentRect.width()) * p) / 100.0); }
int KvQShapeComponent::getRefVLoc(float p) { return int(double(float(contentRect.height()) * p) / 100.0); }

void KvQShapeComponent::setSize(KvQGUIRelativeSize* s) {
    setUpdate();
    if (!s || s == size) return;
    // Takes ownership of the size. Before the first addItem it is swapped at once; later it waits
    // for a paint pass, because the old rectangle is still needed to erase the old picture.
    if (!added) {
        delete size;
        size = s;
        return;
    }
    if (pendingSize != s) delete pendingSize;
    pendingSize = s;
}

QRect KvQShapeComponent::parentContentRect() {
    KvQShapeInterface* p = getParent();
    return p->getContentRect();
}

QColor KvQShapeComponent::parentBackground() { return getParent()->getBackgroundColor(); }

void KvQShapeComponent::fillWithParentBackground(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(parentBackground()));
    p.drawRect(boundingRect);
}

void KvQShapeComponent::applyPendingSize() {
    if (!pendingSize) return;
    delete size;
    size = pendingSize;
    pendingSize = nullptr;
    // The new size is a fraction of the parent's rectangle, so this component and its whole
    // subtree are laid out again.
    const QRect r = parentContentRect();
    QResizeEvent e(r.size(), r.size());
    KvQResizeEvent(&e);
}

// ---- state ----

void KvQShapeComponent::setVisible(bool v) {
    const bool shown = visible;
    if (shown) {
        // Remembers that a picture is still on screen, so the next clear pass erases it although
        // visible is already false.
        hidePending = !v;
        visible = v;
        skipClear = false;
    } else if (v) {
        hidePending = false;
        visible = true;
        skipClear = !clearOnEmerge;
    } else {
        // Leaves hidePending alone, so hiding twice before a paint still erases the picture.
        visible = false;
        skipClear = false;
    }
    setUpdate();
}

void KvQShapeComponent::setEnabled(bool e) {
    shadowEnabled = e;
    KvQShapeInterface* root = getGUIRoot();
    // While a key is held only the shadow value changes; the release copies it. A component
    // enabled by a press therefore does not receive that same press or its repeats.
    if (root && root->isRoot() && KvQShapeCanvas::CANVAS && KvQShapeCanvas::CANVAS->isKeyHeld()) return;
    enabled = e;
}

void KvQShapeComponent::setSelected(bool s) {
    selected = s;
    // A selectable component is enabled exactly when selected, subject to the delay in setEnabled.
    if (isSelectable()) setEnabled(s);
    setUpdate();
}

// ---- repaint marking ----

static void clearFrameClean() {
    if (KvQShapeCanvas::CANVAS) KvQShapeCanvas::CANVAS->clearFrameClean();
}

void KvQShapeComponent::setDirty() { mark(true); }

void KvQShapeComponent::setUpdate() { mark(false); }

void KvQShapeComponent::mark(bool content) {
    // Comes before the early return because a component can already be dirty while the frame
    // counts as clean, for instance when it was hidden during the last paint.
    clearFrameClean();
    // Also ends the recursion between overlapping siblings that mark each other.
    if (dirty) return;
    dirty = true;
    for (size_t i = 0; i < items.size(); ++i) {
        if (content)
            items[i]->setDirty();
        else
            items[i]->setUpdate();
    }
    if (parent && !isRoot()) {
        KvQShapeComponent* p = asComponent(parent);
        if (!p) return;
        for (size_t i = 0; i < p->items.size(); ++i) {
            KvQShapeComponent* s = asComponent(p->items[i]);
            // Erasing this component damages what overlaps it, so those siblings must be redrawn.
            // The effect chains: if A overlaps B and B overlaps C, marking A also repaints C.
            if (s && s->visible && !s->dirty) s->setUpdateRegion(boundingRect);
        }
    }
}

void KvQShapeComponent::setUpdateRegion(QRect& r) {
    if (dirty) return;
    if (boundingRect.intersects(r)) setUpdate();
}

// ---- passes ----

void KvQShapeComponent::KvQClearEvent(QPainter& p) {
    if (getDirty() && !skipClear && (visible || hidePending)) {
        clear(p);
        // The draw pass returns early for hidden components without resetting the flag, so it is
        // reset here; otherwise later marks would stop at the early return.
        if (hidePending) dirty = false;
        hidePending = false;
    }
    // Must follow clear(), which needs the old rectangle.
    applyPendingSize();
    // Suppresses erasing for one pass only. The children's clear pass and pending deletions are
    // put off with it.
    if (skipClear) {
        skipClear = false;
        hidePending = false;
        return;
    }
    if (!visible) return;
    size_t i = 0;
    while (i < items.size()) {
        KvQShapeComponent* c = asComponent(items[i]);
        if (!c) {
            ++i;
            continue;
        }
        if (c->getDirty() || c->visible) c->KvQClearEvent(p);
        // The child's pass may have changed the list, so the slot is compared before the child is
        // touched again.
        if (i < items.size() && items[i] == c && c->deleteRequested &&
            !(KvQShapeCanvas::CANVAS && KvQShapeCanvas::CANVAS->isForcedUpdate())) {
            c->deleteRequested = false;
            removeItem(c);
            if (c->getAddCount() > 0) {
                qCritical() << "################ WARNING: skipping delete of component in clear that has live references named "
                            << c->getName() << " count=" << c->getAddCount();
            } else {
                delete c;
            }
            // The removal moved the next item into slot i, so the index must not advance.
            continue;
        }
        ++i;
    }
}

void KvQShapeComponent::KvQDrawEvent(QPainter& p) {
    if (getDirty()) {
        // Stays dirty while hidden, so it is drawn once it is shown.
        if (!visible) return;
        applyPendingSize();
        draw(p);
        skipClear = false;
        dirty = false;
    }
    if (!visible) return;
    drawChildren(p);
}

void KvQShapeComponent::drawChildren(QPainter& p) {
    for (size_t i = 0; i < items.size(); ++i) {
        KvQShapeComponent* c = asComponent(items[i]);
        if (!c) continue;
        // The clear pass is over by now; a hide request left from before must not trigger an erase
        // in a later frame.
        c->hidePending = false;
        if (c->getDirty() || c->visible) c->KvQDrawEvent(p);
    }
}

void KvQShapeComponent::KvQResizeEvent(QResizeEvent* e) {
    // The parent's rectangle must already be up to date, which is why each component computes its
    // own before passing the event to its children.
    QRect r = getParent()->getContentRect();
    handleDisplayChange(&r);
    for (size_t i = 0; i < items.size(); ++i)
        if (KvQShapeComponent* c = asComponent(items[i])) c->KvQResizeEvent(e);
}

void KvQShapeComponent::KvQCloseEvent() {
    for (size_t i = 0; i < items.size(); ++i) {
        KvQShapeComponent* c = asComponent(items[i]);
        if (!c) continue;
        c->KvQCloseEvent();
        // The lookup climbs the tree, so a provider shared by several components gets close() once
        // for each of them and must tolerate that.
        if (KvQDataProviderInterface* dp = c->getDataProvider()) dp->close();
        if (!closed) c->quit();
        c->closed = true;
    }
}

void KvQShapeComponent::KvQKeyPressEvent(QKeyEvent* e) {
    for (size_t i = 0; i < items.size(); ++i) {
        KvQShapeComponent* c = asComponent(items[i]);
        // A disabled component shuts its whole subtree off from keys.
        if (!c || !c->isEnabled()) continue;
        if (isConsumedKeyEvent()) continue;
        // Descendants get the key before the component itself. Since the pointer is used again
        // afterwards, handlers must request deletion with setDelete() and not delete a component
        // on this path.
        c->KvQKeyPressEvent(e);
        if (isConsumedKeyEvent()) continue;
        c->handleKeyPress(e);
    }
}

void KvQShapeComponent::KvQKeyReleaseEvent(QKeyEvent* e) {
    for (size_t i = 0; i < items.size(); ++i) {
        KvQShapeComponent* c = asComponent(items[i]);
        // The flag is off by default and also guards the subtree, so every component on the way
        // down must set it for a release to arrive.
        if (!c || !c->isEnabled() || !c->handlesKeyReleases) continue;
        // A release carries the number of its press, so consuming the press also silences the
        // release.
        if (isConsumedKeyEvent()) continue;
        c->KvQKeyReleaseEvent(e);
        if (isConsumedKeyEvent()) continue;
        c->handleKeyRelease(e);
    }
}

void KvQShapeComponent::KvQTimerEvent(QTimerEvent* e) {
    // Not passed on to children; a tick that arrives while the component is disabled is lost.
    if (e->timerId() == timer.timerId() && isEnabled()) handleTimer(e);
}

void KvQShapeComponent::KvQStbExceptionEvent(QEvent* e) {
    for (size_t i = 0; i < items.size(); ++i) {
        KvQShapeComponent* c = asComponent(items[i]);
        if (!c) continue;
        // Parents come before children here, and neither the enabled state nor consumption stops
        // the event.
        if (c->handlesStbExceptions) c->handleStbException(e);
        c->KvQStbExceptionEvent(e);
    }
}

void KvQShapeComponent::copyShadowState() {
    for (size_t i = 0; i < items.size(); ++i) {
        KvQShapeComponent* c = asComponent(items[i]);
        if (!c) continue;
        // Applies to descendants only; the component the call starts from keeps its own state.
        c->enabled = c->shadowEnabled;
        c->copyShadowState();
    }
}

void KvQShapeComponent::consumeCurrentKeyEvent() {
    // Needs no reset, since the next new press raises KEY_EVENT_ID and the numbers no longer
    // match.
    if (KvQShapeCanvas::CANVAS) KvQShapeCanvas::CANVAS->setConsumedKeyNumber(KEY_EVENT_ID);
}

bool KvQShapeComponent::isConsumedKeyEvent() {
    return KvQShapeCanvas::CANVAS && KvQShapeCanvas::CANVAS->consumedKeyNumber() == KEY_EVENT_ID;
}

void KvQShapeComponent::changeCompositionMode(QPainter& p, QPainter::CompositionMode mode) {
    const bool aa = p.testRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setCompositionMode(mode);
    // Only the antialiasing hint is restored; the composition mode stays set for the caller to
    // change back.
    p.setRenderHint(QPainter::Antialiasing, aa);
}
