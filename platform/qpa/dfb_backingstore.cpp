#include "qpa/dfb_backingstore.h"

#include <QWindow>

#include "qpa/dfb_integration.h"
#include "qpa/dfb_window.h"

namespace stb::qpa {

DfbBackingStore::DfbBackingStore(QWindow* window) : QPlatformBackingStore(window) {}

DfbBackingStore::~DfbBackingStore() {
    if (auto* w = static_cast<DfbWindow*>(window()->handle())) w->setContent(nullptr);
}

void DfbBackingStore::resize(const QSize& size, const QRegion&) {
    if (image_.size() != size) {
        image_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
        image_.fill(Qt::transparent);
    }
    if (auto* w = static_cast<DfbWindow*>(window()->handle())) w->setContent(&image_);
}

void DfbBackingStore::beginPaint(const QRegion&) {
    // The OSD layer keeps what was drawn until it is drawn over, as the box's surface
    // does: the canvas repaints only the components that changed and clears the areas
    // it empties itself, so clearing the painted region here would wipe every panel that
    // did not change (the video showing through). Pixels never painted stay transparent
    // from the resize.
}

void DfbBackingStore::flush(QWindow* window, const QRegion& region, const QPoint& offset) {
    auto* w = static_cast<DfbWindow*>(window->handle());
    if (!w) return;
    w->setContent(&image_);
    const QPoint origin = w->geometry().topLeft() + offset;
    DfbIntegration::instance()->compose(region.boundingRect().translated(origin));
}

}  // namespace stb::qpa
