#pragma once
// The base of every component: children and parent link, geometry relative to the
// parent's content rectangle, state flags, the passes over the tree (clear, draw,
// layout, close, keys, timer, core notices) and the repaint marking that feeds them.
// GUI thread only. A component owns its geometry objects and the children that no other
// parent holds (add count); it never owns its parent, its data provider or the root.

#include <QBasicTimer>
#include <QPainter>

#include <vector>

#include "KvQShapeInterface.h"

class QEvent;
class QKeyEvent;
class QResizeEvent;
class QTimerEvent;

class KvQShapeComponent : public KvQShapeInterface {
public:
    explicit KvQShapeComponent(KvQGUIRelativeSize* size);
    KvQShapeComponent();
    ~KvQShapeComponent() override;
    KvQShapeComponent(const KvQShapeComponent&) = delete;
    KvQShapeComponent& operator=(const KvQShapeComponent&) = delete;

    // Size of the root widget; written by the canvas.
    static int KvQCanvasWidth;
    static int KvQCanvasHeight;
    // Number of the key event being dispatched; raised by the canvas for each new press.
    static int KEY_EVENT_ID;

    // KvQShapeInterface
    void addItem(KvQShapeInterface* child) override;
    void removeItem(KvQShapeInterface* child) override;
    QPoint& getReferencePoint() override { return referencePoint; }
    int getHLoc(float percent) override;
    int getVLoc(float percent) override;
    int getContextXMargin() override { return 0; }
    QRect& getContentRect() override { return contentRect; }
    QRect& getBoundingRect() override { return boundingRect; }
    QColor& getBackgroundColor() override { return backgroundColor; }
    KvQShapeInterface* getParent() override;
    QWidget* getQtRoot() override;
    KvQShapeInterface* getGUIRoot() override;
    KvQDataProviderInterface* getDataProvider() override;
    void setDataProvider(KvQDataProviderInterface* provider) override { dataProvider = provider; }
    void setParent(KvQShapeInterface* parent) override;
    void setName(QString& n) override { name = n; }
    QString getName() override { return name; }
    void setSize(KvQGUIRelativeSize* s) override;
    KvQGUIRelativeSize* getSize() override { return size; }
    void setUpdateRegion(QRect& region) override;
    void setUpdate() override;
    void setDirty() override;
    bool getDirty() override { return dirty; }
    void setDelete() override;
    void clear(QPainter&) override {}
    void draw(QPainter&) override {}
    bool isSelectable() override { return selectable; }
    bool isSelected() override { return selected; }
    void setSelected(bool s) override;
    bool isVisible() override { return visible || hidePending; }
    bool isEnabled() override { return enabled; }
    bool isRoot() override { return false; }
    void setEnabled(bool e) override;
    void setVisible(bool v) override;
    bool isInScope() override;
    void quit() override {}

    // Added virtual operations.
    virtual int getRefHLoc(float percent);
    virtual int getRefVLoc(float percent);
    virtual void setSelectable(bool s) { selectable = s; }
    virtual void setClearOnEmerge(bool c) { clearOnEmerge = c; }
    virtual void purgeAllItems();
    virtual void KvQResizeEvent(QResizeEvent* e);
    virtual void KvQClearEvent(QPainter& p);
    virtual void KvQDrawEvent(QPainter& p);
    virtual void KvQCloseEvent();
    virtual void contextInit() {}
    virtual void handleDisplayChange(QRect* parentContent);
    virtual void handleKeyPress(QKeyEvent*) {}
    virtual void handleKeyRelease(QKeyEvent*) {}
    virtual void handleTimer(QTimerEvent*) {}
    virtual void handleStbException(QEvent*) {}

    // Non-virtual operations.
    void classInit();
    void incAddCount();
    void decAddCount();
    int getAddCount() const { return addCount; }
    void deleteAllItems();
    void setHandlesKeyReleases(bool h) { handlesKeyReleases = h; }
    void KvQKeyPressEvent(QKeyEvent* e);
    void KvQKeyReleaseEvent(QKeyEvent* e);
    void KvQTimerEvent(QTimerEvent* e);
    void KvQStbExceptionEvent(QEvent* e);
    void consumeCurrentKeyEvent();
    bool isConsumedKeyEvent();
    void copyShadowState();
    static void changeCompositionMode(QPainter& p, QPainter::CompositionMode mode);
    // The rectangle of a relative size inside r as the widgets lay themselves out: each
    // product in single precision, the parent's corner added before truncating, the left
    // edge moved by shiftX (and the width kept).
    static QRect relativeBox(const QRect& r, const KvQGUIRelativeSize& s, float shiftX = 0.0f);

    // Children, for owners and tests.
    int itemCount() const { return static_cast<int>(items.size()); }
    KvQShapeInterface* itemAt(int i) const { return items[static_cast<size_t>(i)]; }
    bool isDeleteRequested() const { return deleteRequested; }
    bool isHidePending() const { return hidePending; }

protected:
    // Moves a parked geometry into place and lays the subtree out again.
    void applyPendingSize();
    // The draw pass over the children (step 3 of the draw pass).
    void drawChildren(QPainter& p);
    // setDirty and setUpdate: the same marking, with the children marked dirty or for update.
    void mark(bool content);
    // The parent's content rectangle (own when there is none).
    QRect parentContentRect();
    // The parent's background colour (own when there is none).
    QColor parentBackground();
    // Fills the bounding rectangle with the parent's background colour, no pen.
    void fillWithParentBackground(QPainter& p);

public:
    // Fields that subclasses and owners set directly.
    bool handlesStbExceptions = false;
    bool handlesKeyReleases = false;
    bool hidePending = false;
    bool visible = true;
    QString name;
    QColor backgroundColor;
    bool selectable = false;
    QBasicTimer timer;
    std::vector<KvQShapeInterface*> items;
    QPoint referencePoint;
    QRect contentRect;
    QRect boundingRect;
    bool added = false;
    bool selected = false;
    bool skipClear = true;
    bool clearOnEmerge = false;
    bool enabled = true;
    bool shadowEnabled = true;
    bool dirty = true;
    KvQShapeInterface* parent = nullptr;
    KvQShapeInterface* guiRoot = nullptr;
    KvQDataProviderInterface* dataProvider = nullptr;
    KvQGUIRelativeSize* size = nullptr;
    KvQGUIRelativeSize* pendingSize = nullptr;
    bool closed = false;
    bool deleteRequested = false;
    int addCount = 0;
};

// The component part of an interface pointer (every implementation is a KvQShapeComponent).
KvQShapeComponent* asComponent(KvQShapeInterface* s);
