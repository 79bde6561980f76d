/*
 * Lets code handle a node of the widget tree through one pointer type, whatever its concrete
 * class. Nodes are linked with addItem, removeItem and setParent, changes are announced with
 * setUpdate or setDirty, and painting goes through clear and draw. Geometry and background colour
 * are handed out as mutable references, so a caller that needs a stable value must copy it, as
 * KvQShapePreRenderedComponent does in prerender.
 */
#pragma once
// The abstract contract of a component of the on-screen display tree. KvQShapeComponent
// is its one implementation; every screen element derives from that.

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>

class QPainter;
class QWidget;
class KvQGUIRelativeSize;
class KvQDataProviderInterface;

class KvQShapeInterface {
public:
    virtual void addItem(KvQShapeInterface* child) = 0;
    virtual void removeItem(KvQShapeInterface* child) = 0;
    virtual QPoint& getReferencePoint() = 0;
    virtual int getHLoc(float percent) = 0;
    virtual int getVLoc(float percent) = 0;
    virtual int getContextXMargin() = 0;
    virtual QRect& getContentRect() = 0;
    virtual QRect& getBoundingRect() = 0;
    virtual QColor& getBackgroundColor() = 0;
    virtual KvQShapeInterface* getParent() = 0;
    virtual QWidget* getQtRoot() = 0;
    virtual KvQShapeInterface* getGUIRoot() = 0;
    virtual KvQDataProviderInterface* getDataProvider() = 0;
    virtual void setDataProvider(KvQDataProviderInterface* provider) = 0;
    virtual void setParent(KvQShapeInterface* parent) = 0;
    // The non-const reference rules out temporaries: callers must pass a named QString.
    virtual void setName(QString& name) = 0;
    virtual QString getName() = 0;
    virtual void setSize(KvQGUIRelativeSize* size) = 0;
    virtual KvQGUIRelativeSize* getSize() = 0;
    virtual void setUpdateRegion(QRect& region) = 0;
    virtual void setUpdate() = 0;
    virtual void setDirty() = 0;
    virtual bool getDirty() = 0;
    virtual void setDelete() = 0;
    virtual void clear(QPainter& p) = 0;
    virtual void draw(QPainter& p) = 0;
    virtual bool isSelectable() = 0;
    virtual bool isSelected() = 0;
    virtual void setSelected(bool s) = 0;
    virtual bool isVisible() = 0;
    virtual bool isEnabled() = 0;
    virtual bool isRoot() = 0;
    virtual void setEnabled(bool e) = 0;
    virtual void setVisible(bool v) = 0;
    virtual bool isInScope() = 0;
    virtual void quit() = 0;
    // Virtual so that a node can be deleted through an interface pointer.
    virtual ~KvQShapeInterface() = default;
};
