/*
 * Connects Qt to DirectFB: windows are blended into the OSD layer's surface, and DirectFB key
 * events become Qt key events. The constructor opens the layer and announces the screen;
 * initialize() then starts key input, which needs the DirectFB instance from the constructor. A
 * backing store's flush() calls compose(), which redraws one screen rectangle from the contents of
 * the windows. The window list is shared by drawing and input: its order, bottom first, decides
 * what covers what and which window gets keys when none has focus.
 */
#include "qpa/dfb_integration.h"

#include <unistd.h>

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSocketNotifier>
#include <QWindow>
#include <QtEventDispatcherSupport/private/qgenericunixeventdispatcher_p.h>
#include <QtFontDatabaseSupport/private/qfontconfigdatabase_p.h>
#include <qpa/qwindowsysteminterface.h>

#include <cstdio>

#include "dfb/dfb_setup.h"
#include "qpa/dfb_backingstore.h"
#include "qpa/dfb_window.h"
#include "qpa/qpa_directfb.h"

namespace stb::qpa {

DfbIntegration* DfbIntegration::instance_ = nullptr;

// In millimetres: 1280 pixels give 1280 * 25.4 / 100 = 325.12 mm.
QSizeF DfbScreen::physicalSize() const {
    // A television seen from the sofa: about 100 dots per inch keeps Qt's font sizes sane.
    return QSizeF(geometry_.width() * 25.4 / 100.0, geometry_.height() * 25.4 / 100.0);
}

// x and y count from the window's top left corner, or the screen's when the id is 0. With a window
// at x = 100, 400 wide, x = 10 and width = -1 give a left edge of 110 and a width of 390. The
// pixels come from the composed layer, so windows lying on top appear in the picture too.
QPixmap DfbScreen::grabWindow(WId window, int x, int y, int width, int height) const {
    DfbIntegration* i = DfbIntegration::instance();
    if (!i) return QPixmap();
    QRect base = geometry_;
    if (window) {
        const DfbWindow* w = i->window(window);
        if (!w) return QPixmap();
        base = w->geometry();
    }
    // Qt's convention: a negative size reaches to the end of the window.
    const QRect area = QRect(base.left() + x, base.top() + y, width < 0 ? base.width() - x : width,
                             height < 0 ? base.height() - y : height)
                           .intersected(base)
                           .intersected(geometry_);
    if (area.isEmpty()) return QPixmap();
    return QPixmap::fromImage(i->readLayer(area));
}

void* DfbNativeInterface::nativeResourceForIntegration(const QByteArray& resource) {
    DfbIntegration* i = DfbIntegration::instance();
    if (!i) return nullptr;
    if (resource == kResourceDirectFB) return i->directFB();
    if (resource == kResourceOsdLayer) return i->osdLayer();
    return nullptr;
}

// A constructor can't report failure, so each error is printed and ends the set-up early, before a
// screen is announced. initialize() tests dfb_, and readLayer() and compose() test layerSurface_,
// before using them.
DfbIntegration::DfbIntegration() : native_(new DfbNativeInterface) {
    instance_ = this;
    // The GUI's instance is DirectFB's one per process; the mode comes from outside
    // (STB_DFB_MODE) as the television's mode does on the box.
    DFBResult r = stb::dfb::create(&dfb_);
    if (r != DFB_OK) {
        std::fprintf(stderr, "stbdfb: DirectFB does not start: %s\n", DirectFBErrorString(r));
        dfb_ = nullptr;
        return;
    }
    r = dfb_->GetDisplayLayer(dfb_, DLID_PRIMARY, &layer_);
    // The layer's shared context, not an exclusive one of our own: the core sets the OSD's
    // opacity (the transparency setting, the OSD hidden during an aspect change) on that
    // context, which an exclusive context would keep off the screen.
    if (r == DFB_OK) r = layer_->SetCooperativeLevel(layer_, DLSCL_ADMINISTRATIVE);
    if (r == DFB_OK) {
        // Alpha kept: transparent OSD pixels let the video layers through.
        DFBDisplayLayerConfig conf{};
        conf.flags = DFBDisplayLayerConfigFlags(DLCONF_PIXELFORMAT | DLCONF_BUFFERMODE);
        conf.pixelformat = DSPF_ARGB;
        // With a single buffer, the pixels outside the rectangle that compose() redraws are still
        // the ones on screen.
        conf.buffermode = DLBM_FRONTONLY;
        if (layer_->SetConfiguration(layer_, &conf) != DFB_OK) {
            // If the two settings are refused together, the pixel format is tried alone. Its
            // result isn't checked here; the format the surface really has is read back below.
            conf.flags = DLCONF_PIXELFORMAT;
            layer_->SetConfiguration(layer_, &conf);
        }
        r = layer_->GetSurface(layer_, &layerSurface_);
    }
    if (r != DFB_OK) {
        std::fprintf(stderr, "stbdfb: the OSD layer cannot be used: %s\n", DirectFBErrorString(r));
        layerSurface_ = nullptr;
        return;
    }
    DFBSurfacePixelFormat format = DSPF_UNKNOWN;
    layerSurface_->GetPixelFormat(layerSurface_, &format);
    if (format != DSPF_ARGB)
        std::fprintf(stderr, "stbdfb: the OSD layer keeps no alpha (pixel format 0x%x)\n", unsigned(format));
    int w = 0, h = 0;
    layerSurface_->GetSize(layerSurface_, &w, &h);
    // Alpha 0 everywhere, so the OSD hides nothing until a window is composed.
    layerSurface_->Clear(layerSurface_, 0, 0, 0, 0);
    layerSurface_->Flip(layerSurface_, nullptr, DSFLIP_NONE);
    // The screen takes the surface's own size, because readLayer() and compose() use the screen
    // geometry as the dimensions of the locked memory.
    screen_ = new DfbScreen(QRect(0, 0, w, h));
    QWindowSystemInterface::handleScreenAdded(screen_);
}

DfbIntegration::~DfbIntegration() {
    // The notifier goes before its descriptor is closed, so the event loop never watches a closed
    // one. handleScreenRemoved() deletes the screen, which is why there is no delete for it here.
    delete keysNotifier_;
    if (keysFd_ >= 0) ::close(keysFd_);
    if (keys_) keys_->Release(keys_);
    if (screen_) QWindowSystemInterface::handleScreenRemoved(screen_);
    if (layerSurface_) layerSurface_->Release(layerSurface_);
    if (layer_) layer_->Release(layer_);
    // The IDirectFB stays: the core and DirectFB's other users keep it for the process.
    instance_ = nullptr;
}

void DfbIntegration::initialize() {
    if (!dfb_) return;
    // Global: the remote's keys reach the GUI whatever has DirectFB's focus.
    if (dfb_->CreateInputEventBuffer(dfb_, DICAPS_KEYS, DFB_TRUE, &keys_) != DFB_OK ||
        keys_->CreateFileDescriptor(keys_, &keysFd_) != DFB_OK) {
        std::fprintf(stderr, "stbdfb: no key events from DirectFB\n");
        return;
    }
    keysNotifier_ = new QSocketNotifier(keysFd_, QSocketNotifier::Read);
    // The lambda holds this without a context object; the connection ends with the notifier, which
    // the destructor deletes first.
    QObject::connect(keysNotifier_, &QSocketNotifier::activated, [this] { readKeys(); });
}

// Takes one event per activation. The notifier fires again while more data is waiting, so a queue
// of events is worked off over several passes of the event loop.
void DfbIntegration::readKeys() {
    DFBEvent e;
    const ssize_t n = ::read(keysFd_, &e, sizeof e);
    if (n != ssize_t(sizeof e) || e.clazz != DFEC_INPUT) return;
    const DFBInputEvent& in = e.input;
    if (in.type != DIET_KEYPRESS && in.type != DIET_KEYRELEASE) return;
    // Without this flag key_symbol holds no valid value.
    if (!(in.flags & DIEF_KEYSYMBOL)) return;
    // The DirectFB symbol is handed to Qt unconverted as the key code. 0x35 also carries the text
    // "5", while 0x1b carries none.
    const int key = int(in.key_symbol);
    // Digits and other printable keys carry their character, as the box's Qt gave them.
    const QString text = key >= 0x20 && key < 0x7f ? QString(QChar(key)) : QString();
    QWindow* target = QGuiApplication::focusWindow();
    if (!target) {
        // From the back of the list, so the topmost shown window is the one found. With none shown
        // the key is dropped.
        for (auto it = windows_.crbegin(); it != windows_.crend(); ++it)
            if ((*it)->shown()) {
                target = (*it)->window();
                break;
            }
    }
    if (!target) return;
    QWindowSystemInterface::handleKeyEvent(target, in.type == DIET_KEYPRESS ? QEvent::KeyPress : QEvent::KeyRelease,
                                           key, Qt::NoModifier, text, (in.flags & DIEF_REPEAT) != 0);
}

bool DfbIntegration::hasCapability(Capability cap) const {
    switch (cap) {
    case ThreadedPixmaps:
    case MultipleWindows:
    case NonFullScreenWindows:
    case WindowManagement:
        return true;
    default:
        return QPlatformIntegration::hasCapability(cap);
    }
}

QPlatformWindow* DfbIntegration::createPlatformWindow(QWindow* window) const { return new DfbWindow(window); }

QPlatformBackingStore* DfbIntegration::createPlatformBackingStore(QWindow* window) const {
    return new DfbBackingStore(window);
}

QAbstractEventDispatcher* DfbIntegration::createEventDispatcher() const {
    return QtGenericUnixDispatcher::createUnixEventDispatcher();
}

// Made at the first request and kept, so later calls return the same database.
QPlatformFontDatabase* DfbIntegration::fontDatabase() const {
    if (!fonts_) fonts_.reset(new QFontconfigDatabase);
    return fonts_.data();
}

DfbWindow* DfbIntegration::window(WId id) const {
    for (DfbWindow* w : windows_)
        if (w->winId() == id) return w;
    return nullptr;
}

// Expects an area within the screen, as grabWindow() clips it. A null image means there is no
// surface or it could not be locked.
QImage DfbIntegration::readLayer(const QRect& area) const {
    if (!layerSurface_) return QImage();
    void* data = nullptr;
    int pitch = 0;
    if (layerSurface_->Lock(layerSurface_, DSLF_READ, &data, &pitch) != DFB_OK) return QImage();
    // DirectFB's ARGB is not premultiplied.
    const QImage layer(static_cast<const uchar*>(data), screenGeometry().width(), screenGeometry().height(), pitch,
                       QImage::Format_ARGB32);
    // The wrapping image only points at the locked memory, so the pixels must be copied out before
    // Unlock().
    QImage out = layer.copy(area).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    layerSurface_->Unlock(layerSurface_);
    return out;
}

void DfbIntegration::addWindow(DfbWindow* w) { windows_.append(w); }
void DfbIntegration::removeWindow(DfbWindow* w) { windows_.removeAll(w); }

// Removing first keeps a single entry per window. Neither this nor lower() redraws; the new order
// shows at the next compose() of the area.
void DfbIntegration::raise(DfbWindow* w) {
    windows_.removeAll(w);
    windows_.append(w);
}

void DfbIntegration::lower(DfbWindow* w) {
    windows_.removeAll(w);
    windows_.prepend(w);
}

// Redraws a rectangle in screen coordinates from nothing: it is emptied, then each shown window is
// blended over it from the bottom up. Windows that merely overlap the area are redrawn too, so a
// flush of a lower window doesn't paint over a higher one.
void DfbIntegration::compose(const QRect& screenArea) {
    if (!layerSurface_) return;
    const QRect area = screenArea.intersected(screenGeometry());
    if (area.isEmpty()) return;
    void* data = nullptr;
    int pitch = 0;
    if (layerSurface_->Lock(layerSurface_, DFBSurfaceLockFlags(DSLF_READ | DSLF_WRITE), &data, &pitch) != DFB_OK)
        return;
    {
        // DirectFB's ARGB is not premultiplied; QPainter converts what it draws.
        QImage layer(static_cast<uchar*>(data), screenGeometry().width(), screenGeometry().height(), pitch,
                     QImage::Format_ARGB32);
        // The enclosing block destroys the painter, and so finishes its drawing, before the memory
        // is unlocked.
        QPainter p(&layer);
        p.setClipRect(area);
        // Source mode replaces the pixels; blending a transparent colour over them would leave the
        // old picture in place.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(area, Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (DfbWindow* w : windows_) {
            // A window has no content before its backing store is first sized and again after the
            // store is destroyed.
            if (!w->shown() || !w->content()) continue;
            const QRect g = w->geometry();
            if (!g.intersects(area)) continue;
            p.drawImage(g.topLeft(), *w->content());
        }
    }
    layerSurface_->Unlock(layerSurface_);
    // DFBRegion's corners are inclusive, as are QRect's right() and bottom(): an area at x = 0,
    // 100 wide, gives 0 to 99.
    const DFBRegion r{area.left(), area.top(), area.right(), area.bottom()};
    layerSurface_->Flip(layerSurface_, &r, DSFLIP_NONE);
}

}  // namespace stb::qpa
