#include "qpa/dfb_backingstore.h"

#include <QPainter>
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

void DfbBackingStore::beginPaint(const QRegion& region) {
    // Widgets that leave pixels unpainted (a translucent background) show the video there.
    if (!image_.hasAlphaChannel()) return;
    QPainter p(&image_);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : region) p.fillRect(r, Qt::transparent);
}

void DfbBackingStore::flush(QWindow* window, const QRegion& region, const QPoint& offset) {
    auto* w = static_cast<DfbWindow*>(window->handle());
    if (!w) return;
    w->setContent(&image_);
    const QPoint origin = w->geometry().topLeft() + offset;
    DfbIntegration::instance()->compose(region.boundingRect().translated(origin));
}

}  // namespace stb::qpa
