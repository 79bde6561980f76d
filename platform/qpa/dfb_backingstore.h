#pragma once
// A window's pixels: a premultiplied ARGB picture that flush() composes onto the OSD layer.
//
// Threads: GUI thread.
#include <QImage>
#include <qpa/qplatformbackingstore.h>

namespace stb::qpa {

class DfbBackingStore : public QPlatformBackingStore {
public:
    explicit DfbBackingStore(QWindow* window);
    ~DfbBackingStore() override;
    QPaintDevice* paintDevice() override { return &image_; }
    void flush(QWindow* window, const QRegion& region, const QPoint& offset) override;
    void resize(const QSize& size, const QRegion& staticContents) override;
    void beginPaint(const QRegion& region) override;

private:
    QImage image_;
};

}  // namespace stb::qpa
