#pragma once
// A component drawn once into an off-screen pixmap and afterwards only copied: the cache
// is dropped by setDirty and by a layout pass, and kept across setUpdate repaints.

#include "KvQShapeComponent.h"

class QPixmap;

class KvQShapePreRenderedComponent : public KvQShapeComponent {
public:
    KvQShapePreRenderedComponent();
    ~KvQShapePreRenderedComponent() override;

    void setDirty() override;
    void KvQResizeEvent(QResizeEvent* e) override;
    void KvQDrawEvent(QPainter& p) override;
    virtual void prerender();
    virtual void render(QPainter& p);

    bool isCacheValid() const { return cacheValid; }

    bool transparent = false;

protected:
    QPixmap* cache = nullptr;
    bool cacheValid = false;
};
