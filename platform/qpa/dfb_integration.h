#pragma once
// Our Qt platform: top-level windows drawn onto DirectFB's OSD layer (layer 0), alpha
// kept, one screen the layer's size, and the remote's keys as QKeyEvents whose key() is
// the DirectFB key symbol.
//
// Threads: everything here runs on the GUI thread.
#include <directfb.h>

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QScopedPointer>
#include <qpa/qplatformintegration.h>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qplatformscreen.h>

class QSocketNotifier;

namespace stb::qpa {

class DfbWindow;

class DfbScreen : public QPlatformScreen {
public:
    explicit DfbScreen(QRect geometry) : geometry_(geometry) {}
    QRect geometry() const override { return geometry_; }
    int depth() const override { return 32; }
    QImage::Format format() const override { return QImage::Format_ARGB32_Premultiplied; }
    QSizeF physicalSize() const override;
    QString name() const override { return QStringLiteral("FBDev Primary Layer [OSD]"); }
    // What the OSD layer shows of the window (0: the whole screen), read back from the layer.
    QPixmap grabWindow(WId window, int x, int y, int width, int height) const override;

private:
    QRect geometry_;
};

class DfbNativeInterface : public QPlatformNativeInterface {
public:
    void* nativeResourceForIntegration(const QByteArray& resource) override;
};

class DfbIntegration : public QPlatformIntegration {
public:
    DfbIntegration();
    ~DfbIntegration() override;
    bool ready() const { return layerSurface_ != nullptr; }

    void initialize() override;
    bool hasCapability(Capability cap) const override;
    QPlatformWindow* createPlatformWindow(QWindow* window) const override;
    QPlatformBackingStore* createPlatformBackingStore(QWindow* window) const override;
    QAbstractEventDispatcher* createEventDispatcher() const override;
    QPlatformFontDatabase* fontDatabase() const override;
    QPlatformNativeInterface* nativeInterface() const override { return native_.data(); }

    static DfbIntegration* instance() { return instance_; }
    IDirectFB* directFB() const { return dfb_; }
    IDirectFBDisplayLayer* osdLayer() const { return layer_; }
    QRect screenGeometry() const { return screen_ ? screen_->geometry() : QRect(); }
    // The OSD layer's pixels in area (screen coordinates, inside the screen), premultiplied;
    // a null image when the layer cannot be read.
    QImage readLayer(const QRect& area) const;
    // The window of that id, nullptr when none.
    DfbWindow* window(WId id) const;

    // Windows in stacking order, bottom first.
    void addWindow(DfbWindow* w);
    void removeWindow(DfbWindow* w);
    void raise(DfbWindow* w);
    void lower(DfbWindow* w);
    // Draws the visible windows over a cleared (transparent) area of the layer and shows it.
    void compose(const QRect& screenArea);

private:
    void readKeys();

    static DfbIntegration* instance_;
    IDirectFB* dfb_ = nullptr;
    IDirectFBDisplayLayer* layer_ = nullptr;
    IDirectFBSurface* layerSurface_ = nullptr;
    IDirectFBEventBuffer* keys_ = nullptr;
    int keysFd_ = -1;
    QSocketNotifier* keysNotifier_ = nullptr;
    DfbScreen* screen_ = nullptr;
    QScopedPointer<DfbNativeInterface> native_;
    mutable QScopedPointer<QPlatformFontDatabase> fonts_;
    QList<DfbWindow*> windows_;
};

}  // namespace stb::qpa
